#!/usr/bin/python3
"""A small HTTP/1.1 server that answers by the request path, for tests of HTTP clients.

It writes its replies byte by byte, so it can also answer the way broken or unusual servers
do. Paths:
  /echo             200, application/json: method, path, version, headers (in order), body length,
                    body MD5, the body itself (as Latin-1 text, up to 64 KiB) and the client's
                    port (which tells whether two requests came over one connection)
  /echo?then=W      the same; then, with the connection kept alive as far as the client knows:
                    W = close        the connection is closed right after the answer
                    W = reset-next   the next request on it is reset when it begins to arrive
                    W = drop-next    the next request's head is read, then the connection is
                                     closed without an answer (a reset when body bytes remain)
                    W = ignore-next  the next request is read whole (no "100 Continue" is
                                     sent), then the connection is closed without an answer
  /status/<n>       status n with a text/plain body "status <n>"
  /xml              200, application/xml body
  /interim          an interim 100 response, then 201 with an empty body
  /http10           an HTTP/1.0 status line, then the connection closes
  /no-reason        an HTTP/1.1 status line without a reason phrase
  /empty            200 without body and without Content-Type
  /reset            the connection is reset without an answer
  /head-cut         a status line and one header line of 200, then the connection closes
  /silent           nothing is read or answered until the client gives up
  /redirect?to=URL  302 to URL (percent-decoded)
With --cert and --key it speaks HTTPS.
"""
import argparse
import hashlib
import json
import socket
import socketserver
import ssl
import struct
import sys
import time
import urllib.parse

MAX_ECHOED_BODY = 64 * 1024


class ClientGone(Exception):
    pass


class Connection:
    def __init__(self, sock, port):
        self.sock = sock
        self.port = port
        self.pending = b""
        self.next_request = ""  # what becomes of the next request (see /echo?then=)

    def read_line(self):
        while b"\r\n" not in self.pending:
            data = self.sock.recv(65536)
            if not data:
                raise ClientGone()
            self.pending += data
        line, self.pending = self.pending.split(b"\r\n", 1)
        return line

    def read_body(self, length, sink):
        while length > 0:
            if not self.pending:
                self.pending = self.sock.recv(min(length, 1 << 20))
                if not self.pending:
                    raise ClientGone()
            chunk, self.pending = self.pending[:length], self.pending[length:]
            sink(chunk)
            length -= len(chunk)

    def send(self, data):
        self.sock.sendall(data)


def reply(conn, status, reason, body=b"", content_type=None, extra=()):
    head = "HTTP/1.1 %d %s\r\n" % (status, reason)
    if content_type:
        head += "Content-Type: %s\r\n" % content_type
    for name, value in extra:
        head += "%s: %s\r\n" % (name, value)
    head += "Content-Length: %d\r\n\r\n" % len(body)
    conn.send(head.encode("latin-1") + body)


def reset(sock):
    """Closes the connection with a reset instead of an orderly end."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        if self.server.tls:
            try:
                sock = self.server.tls.wrap_socket(sock, server_side=True)
            except (ssl.SSLError, OSError):
                return  # the client refused our certificate
        conn = Connection(sock, self.client_address[1])
        try:
            while self.serve_one(conn):
                pass
        except (ClientGone, ConnectionError, ssl.SSLError, OSError):
            pass

    def serve_one(self, conn):
        if conn.next_request == "reset-next":
            conn.sock.recv(1)
            reset(conn.sock)
            return False
        request_line = conn.read_line().decode("latin-1")
        method, target, version = request_line.split(" ", 2)
        headers = []
        while True:
            line = conn.read_line().decode("latin-1")
            if not line:
                break
            name, _, value = line.partition(":")
            headers.append([name, value.strip()])
        lookup = {name.lower(): value for name, value in headers}
        path, _, query = target.partition("?")

        if path == "/silent":
            time.sleep(600)
            return False
        if path == "/reset":
            reset(conn.sock)
            return False
        if conn.next_request == "drop-next":
            conn.sock.close()
            return False

        length = int(lookup.get("content-length", "0"))
        # A request that is to be closed unanswered gets no interim answer either.
        if (path != "/interim" and conn.next_request != "ignore-next"
                and lookup.get("expect", "").lower() == "100-continue"):
            conn.send(b"HTTP/1.1 100 Continue\r\n\r\n")
        digest = hashlib.md5()
        kept = bytearray()

        def keep(chunk):
            digest.update(chunk)
            if len(kept) < MAX_ECHOED_BODY:
                kept.extend(chunk[: MAX_ECHOED_BODY - len(kept)])

        if path == "/interim":
            conn.send(b"HTTP/1.1 100 Continue\r\n\r\n")
        conn.read_body(length, keep)
        if conn.next_request == "ignore-next":
            conn.sock.close()
            return False

        if path == "/echo":
            body = json.dumps({
                "method": method, "path": target, "version": version, "headers": headers, "body_length": length,
                "body_md5": digest.hexdigest(), "body": kept.decode("latin-1"), "client_port": conn.port,
            }).encode()
            reply(conn, 200, "OK", body, "application/json")
            then = urllib.parse.parse_qs(query).get("then", [""])[0]
            if then == "close":
                conn.sock.close()
                return False
            conn.next_request = then
        elif path.startswith("/status/"):
            status = int(path[len("/status/"):])
            reply(conn, status, "Status", b"status %d" % status, "text/plain")
        elif path == "/xml":
            reply(conn, 200, "OK", b"<?xml version=\"1.0\"?><Reply>fine</Reply>", "application/xml")
        elif path == "/interim":
            reply(conn, 201, "Created")
        elif path == "/http10":
            conn.send(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\nold")
            return False
        elif path == "/no-reason":
            conn.send(b"HTTP/1.1 200\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok")
        elif path == "/head-cut":
            conn.send(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n")
            return False
        elif path == "/empty":
            conn.send(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
        elif path == "/redirect":
            to = urllib.parse.parse_qs(query).get("to", [""])[0]
            reply(conn, 302, "Found", b"", "text/plain", [("Location", to)])
        else:
            reply(conn, 404, "Not Found", b"no such path", "text/plain")
        return lookup.get("connection", "").lower() != "close"


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    server = Server(("127.0.0.1", args.port), Handler)
    server.tls = None
    if args.cert:
        server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server.tls.load_cert_chain(args.cert, args.key)
    print("listening on 127.0.0.1:%d" % args.port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
