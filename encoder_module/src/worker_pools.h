// The three worker pools (import, pre-processing, encoding) and the commands handed to them.
//
// Each worker waits for a command through a two-phase hand-over (go/ack, then go2/ack2), so the
// handing thread knows the worker has read the command before it resets it, and a worker still
// busy with a session delays the next hand-over until it comes back to its command wait.
#pragma once

enum class Stage { import = 0, preprocess = 1, encode = 2 };

enum PoolCommand { kCommandNone = -1, kCommandHandshake = 0, kCommandRunSession = 1, kCommandLeave = 2 };

// Starts min(threads, 4) workers per pool and returns once every started worker waits for commands.
void pools_create(int threads);
// Hands the leave command to every pool and joins every worker.
void pools_terminate();
// Workers per pool (0 without pools); a pool whose first worker did not start counts as 0.
int pools_worker_count();
// Workers of one pool that are running.
int pools_started_count(Stage stage);
// Whether worker `index` of a pool is running.
bool pools_worker_started(Stage stage, int index);
// Hands `command` to every worker of the import, pre-processing and encoding pools, in that order.
void pools_hand_command(int command);

// The session's work for command 1: called on each worker with its pool and index.
void pools_set_session_work(void (*work)(Stage stage, int index));
