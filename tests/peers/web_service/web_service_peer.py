#!/usr/bin/env python3
"""Stand-in for the maker's publication web service.

Answers the login post with the storage grant of a publication (a real container SAS of the
running blob storage, a blob prefix and a quota) and the activation post (action="activate")
with 200. Tests switch its answers through a small control interface and read back what it
received.

Usage: web_service_peer.py --port N --user U --password-file F --sas-url URL [--relay-to HOST:PORT]
                           [--tls-cert PEM --tls-key PEM]

It listens on 127.0.0.1:N (N = 0: a free port, printed as "port <n>"). With --relay-to it
also opens a relay port in front of the blob storage and hands out a SAS that points at the relay; the relay
passes bytes through unchanged until a test makes it stall (to catch a transfer in the
middle) or hold one chosen request, and then release or drop the stalled connections.

Control (JSON over HTTP, same port):
  POST /_control/set      {"name": value, ...} sets switches (see DEFAULT_SWITCHES)
  POST /_control/stall    {"after_bytes": n}  stall the relay once n more request bytes passed
  POST /_control/hold     {"method": M, "comp": C, "nth": n, "when": "before" | "after"}
                          hold the n-th request (counted from now) of method M whose query's
                          comp is C ("" for none): "before" it reaches the storage, or "after"
                          the storage answered it, keeping the answer from the client
  POST /_control/release  {"drop": bool}      end a stall or hold; drop closes the held connections
  POST /_control/state    what was received: logins, activations, relay state (GET too)
"""

import argparse
import json
import socket
import ssl
import sys
import threading
import urllib.parse
import xml.etree.ElementTree as ElementTree
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import quoteattr

HANDLER_PATH = "/PublishHandlerV01.ashx"

DEFAULT_SWITCHES = {
    # Status and body that replace the login answer when set (for 401/500 cases).
    "login_status": None,
    "login_body": None,
    # Reply 200 with an empty body to the login.
    "login_empty_body": False,
    # Attributes left out of the login answer ("sas", "id", "quota", ...).
    "omit": [],
    # Storage quota in megabytes handed out with the login.
    "quota": "1024",
    # Blob prefix handed out; None means "publications/<id>".
    "blob_prefix": None,
    # Status and body that replace the activation answer when set.
    "activation_status": None,
    "activation_body": None,
    # Publication id handed to a login that carries none.
    "new_id": None,
}


class ServiceState:
    def __init__(self, user, password, sas_url):
        self.lock = threading.Lock()
        self.user = user
        self.password = password
        self.sas_url = sas_url
        self.switches = dict(DEFAULT_SWITCHES)
        self.logins = []
        self.activations = []
        self.next_id = 1

    def accepts(self, attributes):
        return attributes.get("uid") == self.user and attributes.get("pwd") == self.password


class Connection:
    """What the two directions of one relayed connection share."""

    def __init__(self):
        self.withhold_reply = False  # the storage's next final answer is held back


class Relay:
    """Passes TCP connections through to the storage, with switches to stall them."""

    def __init__(self, target_host, target_port):
        self.target = (target_host, target_port)
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.condition = threading.Condition()
        self.forwarded = 0  # request bytes passed to the storage
        self.stall_at = None  # forwarded count at which request bytes stop flowing
        self.stalled = False
        self.hold = None  # the request to hold: method, comp, nth, when, seen
        self.held = False
        self.holding = False  # a hold is in force until released
        self.drops = 0  # how many times stalled connections were dropped
        self.connections = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def state(self):
        with self.condition:
            return {"port": self.port, "forwarded": self.forwarded, "stalled": self.stalled,
                    "held": self.held, "connections": self.connections}

    def stall(self, after_bytes):
        with self.condition:
            self.stall_at = self.forwarded + after_bytes

    def hold_request(self, method, comp, nth, when):
        with self.condition:
            self.hold = {"method": method, "comp": comp, "nth": nth, "when": when, "seen": 0}
            self.held = False

    def release(self, drop):
        with self.condition:
            self.stall_at = None
            self.hold = None
            self.holding = False
            self.held = False
            if drop:
                self.drops += 1
            self.condition.notify_all()

    def _matches_hold(self, method, comp):
        """Counts a request against the hold; its "when" when this is the request to hold."""
        with self.condition:
            hold = self.hold
            if hold is None or hold["method"] != method or hold["comp"] != comp:
                return None
            hold["seen"] += 1
            return hold["when"] if hold["seen"] == hold["nth"] else None

    def _wait_while_held(self):
        """Blocks while a hold is in force; False when the connection is to be dropped."""
        with self.condition:
            drops = self.drops
            self.holding = True
            self.held = True
            self.condition.notify_all()
            while self.holding:
                self.condition.wait()
            return self.drops == drops

    def _accept(self):
        while True:
            client, _ = self.listener.accept()
            try:
                upstream = socket.create_connection(self.target)
            except OSError:
                client.close()
                continue
            with self.condition:
                self.connections += 1
            shared = Connection()
            threading.Thread(target=self._requests, args=(client, upstream, shared), daemon=True).start()
            threading.Thread(target=self._replies, args=(upstream, client, shared), daemon=True).start()

    def _allowance(self, wanted):
        """How many of `wanted` request bytes may pass now; 0 when the connection is to end."""
        with self.condition:
            drops = self.drops
            while self.stall_at is not None and self.forwarded >= self.stall_at:
                self.stalled = True
                self.condition.wait()
            self.stalled = False
            if self.drops != drops:
                return 0
            if self.stall_at is None:
                return wanted
            return min(wanted, self.stall_at - self.forwarded)

    def _requests(self, client, upstream, shared):
        try:
            pending = b""
            body_left = 0  # bytes of the current request's body not yet passed
            while True:
                if not pending:
                    pending = client.recv(65536)
                    if not pending:
                        break
                if body_left == 0:
                    # At the start of a request: its head decides whether it is held.
                    while b"\r\n\r\n" not in pending:
                        more = client.recv(65536)
                        if not more:
                            raise OSError("request head cut short")
                        pending += more
                    head = pending[:pending.index(b"\r\n\r\n") + 4]
                    method, comp, length = request_head(head)
                    body_left = len(head) + length
                    when = self._matches_hold(method, comp)
                    if when == "before" and not self._wait_while_held():
                        break
                    if when == "after":
                        shared.withhold_reply = True
                allowed = self._allowance(min(len(pending), body_left))
                if allowed == 0:
                    break
                upstream.sendall(pending[:allowed])
                with self.condition:
                    self.forwarded += allowed
                pending = pending[allowed:]
                body_left -= allowed
        except OSError:
            pass
        self._close(client, upstream)

    def _replies(self, upstream, client, shared):
        try:
            while True:
                data = upstream.recv(65536)
                if not data:
                    break
                if shared.withhold_reply and not data.startswith(b"HTTP/1.1 100"):
                    # The storage has done the request; the client does not learn of it.
                    shared.withhold_reply = False
                    if not self._wait_while_held():
                        break
                client.sendall(data)
        except OSError:
            pass
        self._close(client, upstream)

    @staticmethod
    def _close(*sockets):
        for sock in sockets:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()


def request_head(head):
    """Method, comp value of the query ("" for none) and body length of a request head."""
    lines = head.decode("latin-1").split("\r\n")
    method, target = lines[0].split(" ")[:2]
    query = urllib.parse.urlsplit(target).query
    comp = dict(urllib.parse.parse_qsl(query, keep_blank_values=True)).get("comp", "")
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    return method, comp, length


def relayed_sas_url(sas_url, relay_port):
    parts = urllib.parse.urlsplit(sas_url)
    return urllib.parse.urlunsplit(parts._replace(netloc="127.0.0.1:%d" % relay_port))


def make_handler(state, relay):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, format, *args):  # the requests carry passwords: log nothing
            pass

        def _reply(self, status, body, content_type="text/xml; charset=utf-8"):
            data = body.encode("utf-8") if isinstance(body, str) else body
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def _json(self, value):
            self._reply(200, json.dumps(value), "application/json")

        def _body(self):
            length = int(self.headers.get("Content-Length") or 0)
            return self.rfile.read(length) if length else b""

        def do_GET(self):
            if self.path == "/_control/state":
                self._state()
            else:
                self._reply(404, "")

        def _state(self):
            with state.lock:
                value = {"logins": state.logins, "activations": state.activations,
                         "switches": state.switches}
            if relay:
                value["relay"] = relay.state()
            self._json(value)

        def do_POST(self):
            body = self._body()
            if self.path.startswith("/_control/"):
                self._control(self.path[len("/_control/"):], json.loads(body or b"{}"))
            elif self.path == HANDLER_PATH:
                self._publish(body)
            else:
                self._reply(404, "")

        def _control(self, command, arguments):
            if command == "state":
                self._state()
                return
            if command == "set":
                unknown = [name for name in arguments if name not in DEFAULT_SWITCHES]
                if unknown:
                    self._reply(400, "unknown switches: %s" % ", ".join(unknown), "text/plain")
                    return
                with state.lock:
                    state.switches.update(arguments)
            elif command == "stall" and relay:
                relay.stall(int(arguments["after_bytes"]))
            elif command == "hold" and relay:
                relay.hold_request(arguments["method"], arguments.get("comp", ""), int(arguments.get("nth", 1)),
                                   arguments.get("when", "before"))
            elif command == "release" and relay:
                relay.release(bool(arguments.get("drop")))
            else:
                self._reply(404, "")
                return
            self._json({"ok": True})

        def _publish(self, body):
            try:
                root = ElementTree.fromstring(body)
            except ElementTree.ParseError:
                self._reply(400, "<error>request is not XML</error>")
                return
            attributes = dict(root.attrib)
            texts = {child.tag: child.text for child in root}
            # post.xml keeps action="activate" after a publication, so the login of an
            # update carries it too: every accepted post is answered with the grant, and a
            # post with the action also activates.
            activation = attributes.get("action") == "activate"
            with state.lock:
                switches = dict(state.switches)
                accepted = state.accepts(attributes)
                publication_id = attributes.get("id") or switches["new_id"]
                if not publication_id:
                    publication_id = "pub%04d" % state.next_id
                    state.next_id += 1
                (state.activations if activation else state.logins).append(
                    {"accepted": accepted, "id": attributes.get("id"), "uid": attributes.get("uid"),
                     "has_pwd": "pwd" in attributes, "publishto": attributes.get("publishto"),
                     "title": texts.get("title")})
            prefix = "activation" if activation else "login"
            if switches[prefix + "_status"] is not None or switches[prefix + "_body"] is not None:
                self._reply(int(switches[prefix + "_status"] or 200), switches[prefix + "_body"] or "")
            elif not accepted:
                self._reply(401, "<error>Invalid user name or password</error>")
            elif activation and not attributes.get("id"):
                self._reply(400, "<error>No publication to activate</error>")
            elif switches["login_empty_body"] and not activation:
                self._reply(200, "")
            else:
                self._grant(publication_id, switches)

        def _grant(self, publication_id, switches):
            prefix = switches["blob_prefix"]
            sas_url = relayed_sas_url(state.sas_url, relay.port) if relay else state.sas_url
            grant = {
                "version": "1.0.4",
                "id": publication_id,
                # Percent-encoded as a whole: the publisher decodes the attribute once.
                "sas": urllib.parse.quote(sas_url, safe=""),
                "quota": str(switches["quota"]),
                "blob_prefix": "publications/%s" % publication_id if prefix is None else prefix,
            }
            text = " ".join("%s=%s" % (name, quoteattr(value)) for name, value in grant.items()
                            if name not in switches["omit"])
            self._reply(200, '<?xml version="1.0" encoding="utf-8"?>\n<publish %s/>\n' % text)

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password-file", required=True, help="first line: the accepted password")
    parser.add_argument("--sas-url", required=True, help="container SAS URL of the blob storage")
    parser.add_argument("--relay-to", help="HOST:PORT of the blob storage, to relay through")
    parser.add_argument("--tls-cert", help="server certificate (PEM): answer HTTPS")
    parser.add_argument("--tls-key", help="the certificate's private key (PEM)")
    options = parser.parse_args()
    with open(options.password_file, encoding="utf-8") as stream:
        password = stream.readline().rstrip("\r\n")
    relay = None
    if options.relay_to:
        host, _, port = options.relay_to.rpartition(":")
        relay = Relay(host, int(port))
    state = ServiceState(options.user, password, options.sas_url)
    server = ThreadingHTTPServer(("127.0.0.1", options.port), make_handler(state, relay))
    server.daemon_threads = True
    if options.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.tls_cert, options.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
