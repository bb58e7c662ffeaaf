"""What the video-service stand-ins (Vimeo, YouTube) share.

A threading HTTP/1.1 server on 127.0.0.1 (HTTPS with --tls-cert/--tls-key), a control
interface for the tests, uploads streamed to disk (never held in memory), and the ways a
broken peer behaves (answering late, going silent, resetting the connection).

Control (JSON over HTTP, same port):
  POST /_control/set    {"name": value, ...} sets switches (each stand-in names its own)
  POST /_control/reset  switches back to their defaults, records emptied
  POST /_control/state  what was received (GET too)
Each record of a request holds "client_port", the client's end of its connection, so that a
test sees which requests shared one.
"""

import argparse
import copy
import hashlib
import json
import os
import socket
import ssl
import struct
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# Uploads up to this size are kept as files for the tests to compare; larger ones only by
# size and MD5, so that a test of a very large file needs no disk space for it.
KEEP_LIMIT = 64 * 1024 * 1024
READ_PIECE = 1 << 20
SILENT_SECONDS = 600


def argument_parser(description):
    parser = argparse.ArgumentParser(description=description,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--store", required=True, help="folder for the uploaded files")
    parser.add_argument("--tls-cert", help="server certificate (PEM): answer HTTPS")
    parser.add_argument("--tls-key", help="the certificate's private key (PEM)")
    return parser


class StandInState:
    """Switches and records behind one lock."""

    def __init__(self, defaults, store):
        self.lock = threading.Lock()
        self.defaults = defaults
        self.store = store
        self.switches = copy.deepcopy(defaults)
        self.records = {}
        self.counter = 0

    def reset(self):
        with self.lock:
            self.switches = copy.deepcopy(self.defaults)
            self.records = {}

    def next_number(self):
        with self.lock:
            self.counter += 1
            return self.counter

    def record(self, kind, entry):
        with self.lock:
            self.records.setdefault(kind, []).append(entry)

    def switch(self, name):
        with self.lock:
            return copy.deepcopy(self.switches[name])


class Handler(BaseHTTPRequestHandler):
    """Base of the stand-ins' handlers: replies, control and upload bodies."""

    protocol_version = "HTTP/1.1"
    state = None  # a StandInState, set by serve()

    def log_message(self, format, *args):  # requests carry tokens: log nothing
        pass

    def scheme(self):
        return "https" if isinstance(self.connection, ssl.SSLSocket) else "http"

    def base_url(self):
        return "%s://%s" % (self.scheme(), self.headers.get("Host", ""))

    def reply(self, status, body=b"", content_type=None, extra=()):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def reply_json(self, value, status=200):
        self.reply(status, json.dumps(value), "application/json")

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    # ---- control ----------------------------------------------------------------------
    def control(self):
        command = self.path[len("/_control/"):]
        arguments = json.loads(self.read_body() or b"{}")
        state = self.state
        if command == "state":
            with state.lock:
                value = {"switches": state.switches}
                value.update(state.records)
            self.reply_json(value)
        elif command == "reset":
            state.reset()
            self.reply_json({"ok": True})
        elif command == "set":
            unknown = [name for name in arguments if name not in state.defaults]
            if unknown:
                self.reply(400, "unknown switches: %s" % ", ".join(unknown), "text/plain")
                return
            with state.lock:
                state.switches.update(arguments)
            self.reply_json({"ok": True})
        else:
            self.reply(404)

    def do_GET(self):
        if self.path == "/_control/state":
            self.control()
        else:
            self.service_get()

    def do_POST(self):
        if self.path.startswith("/_control/"):
            self.control()
        else:
            self.service_post()

    def do_PUT(self):
        self.service_put()

    def service_get(self):
        self.reply(404)

    def service_post(self):
        self.reply(404)

    def service_put(self):
        self.reply(404)

    # ---- broken peers -------------------------------------------------------------------
    def go_silent(self):
        """Reads and answers nothing more; the client's own limits must end the exchange."""
        time.sleep(SILENT_SECONDS)
        self.close_connection = True

    def reset_connection(self):
        """Ends the connection with a reset (RST) instead of an answer."""
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()
        self.close_connection = True

    # ---- uploads ----------------------------------------------------------------------
    def receive_upload(self, name, stop_after=None):
        """Streams the request body to the store; the record of what arrived. With
        stop_after, reading ends after that many bytes (the caller then breaks the connection)."""
        length = int(self.headers.get("Content-Length") or 0)
        wanted = length if stop_after is None else min(length, stop_after)
        digest = hashlib.md5()
        path = os.path.join(self.state.store, name) if length <= KEEP_LIMIT else None
        received = 0
        sink = open(path, "wb") if path else None
        try:
            while received < wanted:
                piece = self.rfile.read(min(READ_PIECE, wanted - received))
                if not piece:
                    break
                digest.update(piece)
                if sink:
                    sink.write(piece)
                received += len(piece)
        finally:
            if sink:
                sink.close()
        return {"name": name, "announced": length, "size": received, "md5": digest.hexdigest(),
                "path": path, "complete": received == length,
                "headers": [[key, value] for key, value in self.headers.items()
                            if key.lower() != "authorization"],
                "authorized": "Authorization" in self.headers, "client_port": self.client_address[1]}


def serve(handler_class, state, options):
    handler_class.state = state
    server = ThreadingHTTPServer(("127.0.0.1", options.port), handler_class)
    server.daemon_threads = True
    if options.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.tls_cert, options.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()
