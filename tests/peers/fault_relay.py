#!/usr/bin/python3
"""A TCP relay in front of a stand-in peer (or Azurite) that injects network faults.

It passes bytes through unchanged until a test sets a fault. It reads the HTTP/1.1 request
heads that pass (kept-alive connections too), so a fault can be aimed at the n-th request of
one kind, at a chosen byte of that request or of its answer:

  reset   the client's connection ends with a reset (RST)
  cut     the client's connection is closed in good order (FIN), as a peer that goes away
  stall   nothing passes in either direction any more; the connection stays open until the
          client gives up (or the fault is released)

and it can hold a request until released: "before" it reaches the peer, or "after" the peer
answered it, keeping the answer from the client; or stall every connection once a number of
request bytes has passed, whatever request they belong to.

A request kind is {"method": M, "path": P, "query": {name: value}, "comp": C}: the method, a
prefix of the path (any path when absent) and query values the request must carry ("" for a
value that is absent or empty); "comp" is short for the query value of Azure's comp. The n-th
request of the kind is counted from the moment the fault or hold is set.

Usage: fault_relay.py --port N --to HOST:PORT
It listens on 127.0.0.1:N (N = 0: a free port, printed as "port <n>") and relays to HOST:PORT.
The web-service stand-in (web_service/web_service_peer.py) runs the same relay in front of the
blob storage with --relay-to and passes its control commands on.

Control: a request whose path starts with /_relay/ is answered by the relay itself
(JSON over HTTP):
  POST /_relay/fault    {"action": "reset"|"cut"|"stall", <request kind>, "nth": n,
                         "direction": "request"|"reply", "at_byte": b, "times": t}
                        the fault strikes once b bytes of the n-th request of the kind (its head
                        included) have passed, or b bytes of its answer (after any interim 1xx
                        answer, which always passes); with t > 1 also the t - 1 requests of the
                        kind after it (a client may send a request again on a fresh connection)
  POST /_relay/hold     {<request kind>, "nth": n, "when": "before"|"after"}
  POST /_relay/stall    {"after_bytes": n}  stall once n more request bytes have passed
  POST /_relay/release  {"drop": bool}      end a stall, a stalled fault or a hold and disarm the
                                            fault; drop closes the connections concerned
  POST /_relay/state    port, forwarded (request bytes passed), stalled, held, connections and
                        the fault's progress ({"armed", "struck", "seen"})
"""

import argparse
import json
import select
import socket
import struct
import sys
import threading
import urllib.parse

CONTROL_PREFIX = "/_relay/"
INTERIM = b"HTTP/1.1 1"  # the start of an interim answer
STALL_POLL_SECONDS = 0.2


class RequestKind:
    """Which requests a fault or hold is aimed at."""

    def __init__(self, spec):
        self.method = spec["method"]
        self.path = spec.get("path", "")
        self.query = dict(spec.get("query", {}))
        if "comp" in spec:
            self.query["comp"] = spec["comp"]

    def matches(self, method, target):
        if method != self.method:
            return False
        parts = urllib.parse.urlsplit(target)
        if not parts.path.startswith(self.path):
            return False
        query = dict(urllib.parse.parse_qsl(parts.query, keep_blank_values=True))
        return all(query.get(name, "") == value for name, value in self.query.items())


class Connection:
    """What the two directions of one relayed connection share."""

    def __init__(self, client):
        self.client = client
        self.upstream = None
        self.closed = False
        self.withhold_reply = False  # the peer's next final answer is held back
        self.reply_fault = None  # a fault aimed at the answer now coming
        self.stalled = False  # a stall fault holds both directions


class Relay:
    """Passes TCP connections through to a peer, with the faults described above."""

    def __init__(self, target_host, target_port, port=0, answers_control=False):
        self.target = (target_host, target_port)
        self.answers_control = answers_control
        self.listener = socket.create_server(("127.0.0.1", port))
        self.port = self.listener.getsockname()[1]
        self.condition = threading.Condition()
        self.forwarded = 0  # request bytes passed to the peer
        self.stall_at = None  # forwarded count at which request bytes stop flowing
        self.stalled = False
        self.hold = None  # the request to hold: kind, nth, when, seen
        self.held = False
        self.holding = False  # a hold is in force until released
        self.fault = None  # the fault to inject: kind, action, nth, direction, at_byte, seen
        self.fault_struck = False
        self.fault_stalling = False  # a stall fault is in force until released
        self.releases = 0  # counts releases, so that waiters learn of theirs
        self.drops = 0  # how many releases dropped the connections concerned
        self.connections = 0

    def serve_forever(self):
        threading.Thread(target=self._accept, daemon=True).start()

    # ---- control ----------------------------------------------------------------------
    def state(self):
        with self.condition:
            fault = {"armed": self.fault is not None and not self.fault_struck, "struck": self.fault_struck,
                     "seen": self.fault["seen"] if self.fault else 0}
            return {"port": self.port, "forwarded": self.forwarded, "stalled": self.stalled, "held": self.held,
                    "connections": self.connections, "fault": fault}

    def control(self, command, arguments):
        """Carries out a control command; its JSON answer, or None for an unknown command."""
        if command == "state":
            return self.state()
        if command == "stall":
            with self.condition:
                self.stall_at = self.forwarded + int(arguments["after_bytes"])
        elif command == "hold":
            with self.condition:
                self.hold = {"kind": RequestKind(arguments), "nth": int(arguments.get("nth", 1)),
                             "when": arguments.get("when", "before"), "seen": 0}
                self.held = False
        elif command == "fault":
            action = arguments["action"]
            direction = arguments.get("direction", "request")
            if action not in ("reset", "cut", "stall") or direction not in ("request", "reply"):
                raise ValueError("unknown fault %s in the %s" % (action, direction))
            with self.condition:
                self.fault = {"kind": RequestKind(arguments), "action": action, "nth": int(arguments.get("nth", 1)),
                              "direction": direction, "at_byte": int(arguments.get("at_byte", 0)),
                              "times": max(1, int(arguments.get("times", 1))), "seen": 0}
                self.fault_struck = False
        elif command == "release":
            self.release(bool(arguments.get("drop")))
        else:
            return None
        return {"ok": True}

    def release(self, drop):
        with self.condition:
            self.stall_at = None
            self.hold = None
            self.holding = False
            self.held = False
            self.fault_stalling = False
            if self.fault is not None:
                self.fault["times"] = 0  # no request is struck after a release
            self.releases += 1
            if drop:
                self.drops += 1
            self.condition.notify_all()

    # ---- aiming -----------------------------------------------------------------------
    def _hold_for(self, method, target):
        """Counts a request against the hold; its "when" when this is the request to hold."""
        with self.condition:
            hold = self.hold
            if hold is None or not hold["kind"].matches(method, target):
                return None
            hold["seen"] += 1
            return hold["when"] if hold["seen"] == hold["nth"] else None

    def _fault_for(self, method, target):
        """Counts a request against the fault; the fault when this request is its target."""
        with self.condition:
            fault = self.fault
            if fault is None or not fault["kind"].matches(method, target):
                return None
            fault["seen"] += 1
            return fault if fault["nth"] <= fault["seen"] < fault["nth"] + fault["times"] else None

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

    # ---- faults -----------------------------------------------------------------------
    def _strike(self, shared, action):
        """Injects the fault; False when the connection has ended."""
        with self.condition:
            self.fault_struck = True
            self.condition.notify_all()
        if action == "stall":
            return self._stall_connection(shared)
        self._close(shared, abortive=action == "reset")
        return False

    def _stall_connection(self, shared):
        """Passes nothing until the fault is released or the client gives up; False when the
        connection has ended."""
        with self.condition:
            self.fault_stalling = True
            shared.stalled = True
            releases, drops = self.releases, self.drops
        poller = select.poll()
        poller.register(shared.client, select.POLLRDHUP | select.POLLHUP | select.POLLERR)
        released = False
        while not shared.closed:
            with self.condition:
                if self.releases != releases:
                    released = self.drops == drops
                    break
            try:
                if poller.poll(STALL_POLL_SECONDS * 1000):
                    break  # the client has given up
            except (OSError, ValueError):
                break
        with self.condition:
            shared.stalled = False
            self.condition.notify_all()
        if not released:
            self._close(shared)
        return released

    def _wait_unstalled(self, shared):
        """Blocks while the connection is stalled; False when it has ended."""
        with self.condition:
            while shared.stalled and not shared.closed:
                self.condition.wait(STALL_POLL_SECONDS)
            return not shared.closed

    # ---- relaying ---------------------------------------------------------------------
    def _accept(self):
        while True:
            client, _ = self.listener.accept()
            threading.Thread(target=self._requests, args=(Connection(client),), daemon=True).start()

    def _connect(self, shared):
        try:
            shared.upstream = socket.create_connection(self.target)
        except OSError:
            return False
        with self.condition:
            self.connections += 1
        threading.Thread(target=self._replies, args=(shared,), daemon=True).start()
        return True

    def _requests(self, shared):
        client = shared.client
        try:
            pending = b""
            body_left = 0  # bytes of the current request not yet passed
            fault_in = None  # bytes of the current request that pass before its fault strikes
            fault_action = None
            while True:
                if not pending:
                    pending = client.recv(65536)
                    if not pending:
                        break
                if body_left == 0:
                    # At the start of a request: its head decides what happens to it.
                    while b"\r\n\r\n" not in pending:
                        more = client.recv(65536)
                        if not more:
                            raise OSError("request head cut short")
                        pending += more
                    head = pending[:pending.index(b"\r\n\r\n") + 4]
                    method, target, length = request_head(head)
                    if self.answers_control and target.startswith(CONTROL_PREFIX):
                        pending = self._answer_control(client, target, pending[len(head):], length)
                        continue
                    if shared.upstream is None and not self._connect(shared):
                        break
                    body_left = len(head) + length
                    fault = self._fault_for(method, target)
                    fault_in = None
                    if fault and fault["direction"] == "request":
                        fault_in, fault_action = min(fault["at_byte"], body_left), fault["action"]
                    elif fault:
                        shared.reply_fault = fault
                    when = self._hold_for(method, target)
                    if when == "before" and not self._wait_while_held():
                        break
                    if when == "after":
                        shared.withhold_reply = True
                if fault_in == 0:
                    fault_in = None
                    if not self._strike(shared, fault_action):
                        break
                wanted = min(len(pending), body_left)
                if fault_in is not None:
                    wanted = min(wanted, fault_in)
                allowed = self._allowance(wanted)
                if allowed == 0 or not self._wait_unstalled(shared):
                    break
                shared.upstream.sendall(pending[:allowed])
                with self.condition:
                    self.forwarded += allowed
                pending = pending[allowed:]
                body_left -= allowed
                if fault_in is not None:
                    fault_in -= allowed
                    if fault_in == 0:
                        fault_in = None
                        if not self._strike(shared, fault_action):
                            break
        except OSError:
            pass
        self._close(shared)

    def _replies(self, shared):
        upstream, client = shared.upstream, shared.client
        answer = b""  # the start of an answer that a fault is aimed at, until its head is known
        fault_in = None  # bytes of the answer that pass before its fault strikes
        try:
            while True:
                data = upstream.recv(65536)
                if not data:
                    break
                if shared.withhold_reply and not data.startswith(b"HTTP/1.1 100"):
                    # The peer has done the request; the client does not learn of it.
                    shared.withhold_reply = False
                    if not self._wait_while_held():
                        break
                fault = shared.reply_fault
                if fault is not None and fault_in is None:
                    # Interim answers (100 Continue) pass whole; the fault counts the bytes of
                    # the final answer.
                    answer, data = answer + data, b""
                    while len(answer) >= len(INTERIM) and answer.startswith(INTERIM) and b"\r\n\r\n" in answer:
                        end = answer.index(b"\r\n\r\n") + 4
                        client.sendall(answer[:end])
                        answer = answer[end:]
                    if len(answer) < len(INTERIM) or answer.startswith(INTERIM):
                        continue
                    data, answer = answer, b""
                    fault_in = fault["at_byte"]
                while fault_in is not None:
                    passing = data[:fault_in]
                    client.sendall(passing)
                    data = data[len(passing):]
                    fault_in -= len(passing)
                    if fault_in > 0:
                        break
                    fault_in = None
                    shared.reply_fault = None
                    if not self._strike(shared, fault["action"]):
                        return
                if data:
                    if not self._wait_unstalled(shared):
                        break
                    client.sendall(data)
        except OSError:
            pass
        self._close(shared)

    def _answer_control(self, client, target, pending, length):
        """Answers a control request; the bytes that followed its body."""
        while len(pending) < length:
            more = client.recv(65536)
            if not more:
                raise OSError("control request cut short")
            pending += more
        body, pending = pending[:length], pending[length:]
        command = urllib.parse.urlsplit(target).path[len(CONTROL_PREFIX):]
        try:
            answer = self.control(command, json.loads(body or b"{}"))
            status = 200 if answer is not None else 404
        except (KeyError, ValueError) as error:
            answer, status = {"error": str(error)}, 400
        text = json.dumps(answer).encode("utf-8")
        client.sendall(b"HTTP/1.1 %d %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n"
                       % (status, b"OK" if status == 200 else b"Refused", len(text)) + text)
        return pending

    def _close(self, shared, abortive=False):
        """Ends both sides; an abortive end resets the client's connection instead of closing it."""
        shared.closed = True
        with self.condition:
            self.condition.notify_all()
        if abortive:
            try:
                shared.client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            except OSError:
                pass
        for sock, how in ((shared.client, socket.SHUT_RD if abortive else socket.SHUT_RDWR),
                          (shared.upstream, socket.SHUT_RDWR)):
            if sock is None:
                continue
            try:
                sock.shutdown(how)
            except OSError:
                pass
            sock.close()


def request_head(head):
    """Method, target and body length of a request head."""
    lines = head.decode("latin-1").split("\r\n")
    method, target = lines[0].split(" ")[:2]
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    return method, target, length


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--to", required=True, help="HOST:PORT of the peer to relay to")
    options = parser.parse_args()
    host, _, port = options.to.rpartition(":")
    relay = Relay(host, int(port), options.port, answers_control=True)
    print("port %d" % relay.port, flush=True)
    relay._accept()


if __name__ == "__main__":
    sys.exit(main())
