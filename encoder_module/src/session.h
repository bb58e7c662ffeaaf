// One encode session at a time: its preparation, its run on the worker pools and its end.
#pragma once

#include "qv_h264.h"

int session_init(char* errbuf, const avc_e_param* param);
int session_start();
void session_stop();       // returns at once
void session_stop_sync();  // returns once every stage has left the session
int session_done();
