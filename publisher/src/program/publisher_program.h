// The whole life of the publisher process: platform set-up, settings, lock file, the host's
// commands, the log, the checks, post.xml, the publication path of its destination,
// "Ready" with its pause, and the shutdown. The program reads no arguments.
#pragma once

// Returns the exit code: 0 after a path that succeeded (following "Ready" and a pause of
// 2 seconds), 1 otherwise.
int run_publisher();

// Writes the 128-byte record "<date>: <computer name>" into publish.lck in the per-user
// temporary folder and keeps the file open until shutdown_publisher. False when the folder
// or the file cannot be had; the program goes on either way.
bool create_lock_file();

// Releases the pool, the publication texts, the log and the lock file and closes the
// platform; runs once, right before the program returns. The shared-block object stays.
void shutdown_publisher();
