#!/usr/bin/python3
"""A small stand-in of Azure blob storage for what Azurite cannot show: listings of several
pages, odd listing contents, failures at chosen requests, and which requests shared a
connection.

  blob_storage_stand_in.py --port N --scenario FILE --log FILE [--cert PEM --key PEM]

With --cert and --key it speaks HTTPS.

The scenario (JSON) says how to answer:
  "listing": {marker: body, ...}   the List Blobs reply body for each marker value ("" = the
                                   first page); an unknown marker is answered 400
  "rules": [rule, ...]             special answers; the first rule that matches a request wins
A rule matches on the keys it has: "method", "comp" (the query's comp value, "" for none),
"block" (the block index that a Put Block's id encodes), "nth" (the request's number of its
method and comp, from 1). It answers with "status", "content_type" (absent = no header) and
"body" (text), with "version" the protocol its status line names instead of HTTP/1.1 (the
connection then closes after the answer), or, with "silent": true, reads the request and never
answers.

Without a rule: a listing answers 200 with its body, Put Block and Put Block List 201, Delete
Blob 202, each without body.

Every request is appended to the log as one JSON line when it has been read: method, path
(as sent), query (as sent), params (decoded, in order), headers (in order), body_length,
body (Latin-1 text, for bodies of at most 64 KiB), and client_port (the client's end of the
connection, so that a test sees which requests shared one).
"""
import argparse
import base64
import json
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler

MAX_LOGGED_BODY = 64 * 1024


class StandIn:
    def __init__(self, scenario, log_path):
        self.listing = scenario.get("listing", {})
        self.rules = scenario.get("rules", [])
        self.log_path = log_path
        self.lock = threading.Lock()
        self.seen = {}

    def record(self, entry):
        """Logs the request and returns its number among requests of its kind."""
        with self.lock:
            kind = (entry["method"], entry["comp"])
            self.seen[kind] = self.seen.get(kind, 0) + 1
            with open(self.log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")
            return self.seen[kind]

    def rule_for(self, entry, nth):
        for rule in self.rules:
            if "method" in rule and rule["method"] != entry["method"]:
                continue
            if "comp" in rule and rule["comp"] != entry["comp"]:
                continue
            if "block" in rule and rule["block"] != entry.get("block"):
                continue
            if "nth" in rule and rule["nth"] != nth:
                continue
            return rule
        return None


def block_index(block_id):
    try:
        return int(base64.b64decode(block_id, validate=True).decode("ascii"))
    except (ValueError, UnicodeDecodeError):
        return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "BlobStandIn/1"

    def log_message(self, *_):
        pass

    def handle_any(self):
        stand_in = self.server.stand_in
        path, _, query = self.path.partition("?")
        params = urllib.parse.parse_qsl(query, keep_blank_values=True)
        values = dict(params)
        length = int(self.headers.get("Content-Length") or 0)
        body = b""
        remaining = length
        while remaining > 0:
            piece = self.rfile.read(min(remaining, 1 << 20))
            if not piece:
                break
            if len(body) < MAX_LOGGED_BODY:
                body += piece[:MAX_LOGGED_BODY - len(body)]
            remaining -= len(piece)
        entry = {
            "method": self.command,
            "path": path,
            "query": query,
            "params": params,
            "comp": values.get("comp", ""),
            "headers": list(self.headers.items()),
            "body_length": length - remaining,
            "client_port": self.client_address[1],
        }
        if "blockid" in values:
            entry["block"] = block_index(values["blockid"])
        if length <= MAX_LOGGED_BODY:
            entry["body"] = body.decode("latin-1")
        nth = stand_in.record(entry)

        rule = stand_in.rule_for(entry, nth)
        if rule is not None:
            if rule.get("silent"):
                self.close_connection = True
                while True:
                    time.sleep(1)
            if "version" in rule:
                self.protocol_version = rule["version"]
                self.close_connection = True
            return self.answer(rule.get("status", 200), rule.get("content_type"), rule.get("body", ""))
        if self.command == "GET" and values.get("comp") == "list":
            marker = values.get("marker", "")
            if marker not in stand_in.listing:
                return self.answer(400, "application/xml",
                                   "<?xml version=\"1.0\" encoding=\"utf-8\"?><Error><Code>InvalidQueryParameterValue"
                                   "</Code><Message>Unknown marker</Message></Error>")
            return self.answer(200, "application/xml", stand_in.listing[marker])
        if self.command == "PUT":
            return self.answer(201, None, "")
        if self.command == "DELETE":
            return self.answer(202, None, "")
        return self.answer(400, None, "")

    def answer(self, status, content_type, body):
        data = body.encode("utf-8")
        self.send_response(status)
        if content_type is not None:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_PUT = do_DELETE = do_POST = handle_any


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    allow_reuse_address = True
    daemon_threads = True
    tls = None

    def finish_request(self, request, client_address):
        # On the connection's own thread, so that a slow handshake holds up no other client.
        if self.tls:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return  # a readiness probe, or a client that refused the certificate
        try:
            super().finish_request(request, client_address)
        finally:
            if self.tls:
                request.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    options = parser.parse_args()
    with open(options.scenario, encoding="utf-8") as scenario_file:
        scenario = json.load(scenario_file)
    server = Server(("127.0.0.1", options.port), Handler)
    server.stand_in = StandIn(scenario, options.log)
    if options.cert:
        server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server.tls.load_cert_chain(options.cert, options.key)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
