#!/usr/bin/env python3
"""Stand-in for the maker's publication web service.

Answers the login post with the storage grant of a publication (a real container SAS of the
running blob storage, a blob prefix and a quota) and the activation post (action="activate")
with 200. Tests switch its answers through a small control interface and read back what it
received.

Usage: web_service_peer.py --port N --user U --password-file F --sas-url URL [--relay-to HOST:PORT]
                           [--tls-cert PEM --tls-key PEM]

It listens on 127.0.0.1:N (N = 0: a free port, printed as "port <n>"). With --relay-to it
also runs the fault relay (../fault_relay.py) in front of the blob storage and hands out a SAS
that points at the relay, which passes bytes through unchanged until a test sets a fault,
holds a request or stalls the transfers.

Control (JSON over HTTP, same port):
  POST /_control/set      {"name": value, ...} sets switches (see DEFAULT_SWITCHES)
  POST /_control/state    what was received: logins and activations (GET too)
  POST /_control/relay/<command>   the relay's commands (fault, hold, stall, release, state),
                          with the arguments fault_relay.py describes
"""

import argparse
import json
import os
import ssl
import sys
import threading
import urllib.parse
import xml.etree.ElementTree as ElementTree
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import quoteattr

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from fault_relay import Relay  # noqa: E402  (the relay lives beside the other peers)

HANDLER_PATH = "/PublishHandlerV01.ashx"
# Control commands under this prefix go to the relay (see fault_relay.py).
RELAY_PREFIX = "relay/"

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
            elif relay and command.startswith(RELAY_PREFIX):
                try:
                    answer = relay.control(command[len(RELAY_PREFIX):], arguments)
                except (KeyError, ValueError) as error:
                    self._reply(400, str(error), "text/plain")
                    return
                if answer is None:
                    self._reply(404, "")
                else:
                    self._json(answer)
                return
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
        relay.serve_forever()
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
