// The callbacks the encode session registers with the encoder module. Each receives the session
// as its opaque pointer and runs on one of the module's worker threads.
#pragma once

#include "qv_h264.h"

int on_imp_load(void* session, char* errbuf, const avc_e_param* param, int view, int frame, int* id,
                void** picture, uint8_t* timecode);
int on_imp_free(void* session, char* errbuf, const avc_e_param* param, int view, int frame, int id);
void* on_stm_allocate(void* session, char* errbuf, int view, int size);
int on_stm_commit(void* session, char* errbuf, int view, int size);
// Reconstructed and filtered pictures are never asked for.
void* on_decode_allocate(void* session, char* errbuf, int view, int frame, int, int);
int on_decode_commit(void* session, char* errbuf, int view, int frame, int, int);
void* on_filt_allocate(void* session, char* errbuf, int view, int frame, int, int);
int on_filt_commit(void* session, char* errbuf, int view, int frame, int, int);
void on_notify_ignore(void* session, const void* info);
void on_trace(void* session, const char* line);
void on_session_enter(void* session, int zero);
void on_session_leave(void* session, const avc_e_stop_info* info);
