#!/usr/bin/python3
"""Stand-in for the Vimeo API v2 REST endpoint and its upload endpoint.

Every API call (GET /api/rest/v2?format=json&method=...) is verified with oauthlib's
SignatureOnlyEndpoint, an implementation independent of the publisher's: a call whose
signature, timestamp or nonce does not pass is answered with error 401. Each method answers
the JSON Vimeo v2 gives; the upload ticket points at PUT /upload/<ticket> on this server,
which stores the bytes it receives.

Usage: vimeo_peer.py --port N --store DIR --secrets FILE [--tls-cert PEM --tls-key PEM]
The secrets file is JSON: {"consumer_key": K, "consumer_secret": S, "tokens": {token: secret}}.
No request may carry a secret: any request line or header that holds one (plain or
percent-encoded) is recorded under "secrets_seen".

Switches (see video_stand_in.py for the control interface):
  quota_free        user.upload_space.free of getQuota (a JSON text)
  max_file_size     ticket.max_file_size of getTicket (a JSON text)
  endpoint          upload address handed out instead of this server's
  ticket_omit       members left out of the ticket ("id", "endpoint", "max_file_size")
  replace_error     error code (text) answered to a getTicket that names a video to replace
  omit_video_id     complete answers without ticket.video_id
  faults            {method: fault}: {"kind": "html"}, {"kind": "plain", "text": T},
                    {"kind": "error", "code": C, "expl": E}, {"kind": "stall", "seconds": S}
  put_fault         None, "silent" (reads nothing, answers nothing), "reset" (resets the
                    connection after 1 MiB), "status_500" (stores, then answers 500)
Records: "calls" (method, query pairs, signature check, token, Authorization line),
"uploads", "secrets_seen".
"""

import json
import sys
import threading
import time
import urllib.parse

from oauthlib.oauth1 import RequestValidator, SignatureOnlyEndpoint

import video_stand_in

API_PATH = "/api/rest/v2"
UPLOAD_PREFIX = "/upload/"
FIRST_VIDEO_ID = 70000001

DEFAULT_SWITCHES = {
    "quota_free": "1099511627776",
    "max_file_size": "1099511627776",
    "endpoint": None,
    "ticket_omit": [],
    "replace_error": None,
    "omit_video_id": False,
    "faults": {},
    "put_fault": None,
}


class Validator(RequestValidator):
    """Knows the installation's consumer and the users' tokens; every nonce once only."""

    def __init__(self, secrets):
        super().__init__()
        self.secrets = secrets
        self.seen = set()
        self.lock = threading.Lock()

    # The publisher's consumer key has 40 characters and its nonce 32; oauthlib's defaults
    # allow at most 30.
    client_key_length = (20, 64)
    nonce_length = (20, 64)
    enforce_ssl = False
    dummy_client = "dummy_client_key_for_timing_0000"
    dummy_access_token = "dummy_token"

    def validate_client_key(self, client_key, request):
        return client_key == self.secrets["consumer_key"]

    def get_client_secret(self, client_key, request):
        return self.secrets["consumer_secret"] if client_key == self.secrets["consumer_key"] else "dummy"

    def get_access_token_secret(self, client_key, token, request):
        return self.secrets["tokens"].get(token, "dummy")

    def validate_timestamp_and_nonce(self, client_key, timestamp, nonce, request, request_token=None,
                                     access_token=None):
        with self.lock:
            key = (client_key, timestamp, nonce)
            if key in self.seen:
                return False
            self.seen.add(key)
            return True


def make_handler(validator, secrets):
    endpoint = SignatureOnlyEndpoint(validator)
    secret_texts = [("consumer_secret", secrets["consumer_secret"])]
    secret_texts += [("token_secret", secret) for secret in secrets["tokens"].values() if secret]

    class Handler(video_stand_in.Handler):
        def note_secrets(self):
            seen = self.requestline + "\n" + "".join("%s: %s\n" % item for item in self.headers.items())
            for name, secret in secret_texts:
                for form in {secret, urllib.parse.quote(secret, safe=""), urllib.parse.quote(secret)}:
                    if form in seen:
                        self.state.record("secrets_seen", {"secret": name, "path": self.path.split("?")[0]})

        def service_get(self):
            self.note_secrets()
            path, _, query = self.path.partition("?")
            if path != API_PATH:
                self.reply(404)
                return
            pairs = urllib.parse.parse_qsl(query, keep_blank_values=True)
            parameters = dict(pairs)
            method = parameters.get("method", "")
            authorization = self.headers.get("Authorization", "")
            valid, request = endpoint.validate_request(self.base_url() + self.path, "GET", "",
                                                       {"Authorization": authorization})
            self.state.record("calls", {
                "method": method, "query": pairs, "raw_query": query, "signature_valid": valid,
                "token": request.resource_owner_key if request else None,
                "authorization": authorization,
                "authorization_headers": len(self.headers.get_all("Authorization") or []),
                "client_port": self.client_address[1],
            })
            if not valid:
                self.fail("401", "Invalid signature")
                return
            fault = self.state.switch("faults").get(method)
            if fault and self.answer_fault(fault):
                return
            answer = {
                "vimeo.videos.upload.getQuota": self.get_quota,
                "vimeo.videos.upload.getTicket": self.get_ticket,
                "vimeo.videos.upload.verifyChunks": self.verify_chunks,
                "vimeo.videos.upload.complete": self.complete,
            }.get(method)
            if answer:
                answer(parameters)
            elif method in ("vimeo.videos.setTitle", "vimeo.videos.setDescription", "vimeo.videos.addTags",
                            "vimeo.videos.setPrivacy"):
                self.reply_json({"generated_in": "0.01", "stat": "ok"})
            else:
                self.fail("3", "Method not found")

        def fail(self, code, explanation):
            self.reply_json({"generated_in": "0.01", "stat": "fail",
                             "err": {"code": code, "expl": explanation, "msg": explanation}})

        def answer_fault(self, fault):
            """Answers as the fault says; False when the call is then answered normally."""
            kind = fault["kind"]
            if kind == "html":
                self.reply(502, "<html><body><h1>Bad Gateway</h1></body></html>", "text/html; charset=UTF-8")
            elif kind == "plain":
                self.reply(200, fault["text"], "text/plain")
            elif kind == "error":
                self.fail(fault["code"], fault["expl"])
            elif kind == "stall":
                time.sleep(fault["seconds"])
                return False
            return True

        def get_quota(self, parameters):
            self.reply_json({"generated_in": "0.01", "stat": "ok", "user": {
                "id": "1", "is_plus": "0", "upload_space": {"free": self.state.switch("quota_free"),
                                                            "max": "1099511627776", "used": "0"}}})

        def get_ticket(self, parameters):
            replace = parameters.get("video_id")
            replace_error = self.state.switch("replace_error")
            if replace and replace_error:
                self.fail(replace_error, "Video not found")
                return
            ticket_id = "ticket%d" % self.state.next_number()
            ticket = {
                "id": ticket_id,
                "endpoint": self.state.switch("endpoint") or self.base_url() + UPLOAD_PREFIX + ticket_id,
                "max_file_size": self.state.switch("max_file_size"),
            }
            for name in self.state.switch("ticket_omit"):
                ticket.pop(name, None)
            self.state.record("tickets", {"id": ticket_id, "replace": replace})
            self.reply_json({"generated_in": "0.01", "stat": "ok", "ticket": ticket})

        def ticket(self, ticket_id):
            with self.state.lock:
                return next((entry for entry in self.state.records.get("tickets", []) if entry["id"] == ticket_id),
                            None)

        def received(self, ticket_id):
            with self.state.lock:
                uploads = [entry for entry in self.state.records.get("uploads", []) if entry["name"] == ticket_id]
            return uploads[-1]["size"] if uploads else 0

        def verify_chunks(self, parameters):
            ticket_id = parameters.get("ticket_id", "")
            if not self.ticket(ticket_id):
                self.fail("9", "Invalid ticket")
                return
            self.reply_json({"generated_in": "0.01", "stat": "ok", "ticket": {
                "id": ticket_id, "chunks": {"chunk": [{"id": "0", "size": str(self.received(ticket_id))}]}}})

        def complete(self, parameters):
            ticket = self.ticket(parameters.get("ticket_id", ""))
            if not ticket:
                self.fail("9", "Invalid ticket")
                return
            video_id = ticket["replace"] or str(FIRST_VIDEO_ID + self.state.next_number())
            self.state.record("completed", {"ticket": ticket["id"], "filename": parameters.get("filename"),
                                            "video_id": video_id})
            answer = {"id": ticket["id"]}
            if not self.state.switch("omit_video_id"):
                answer["video_id"] = video_id
            self.reply_json({"generated_in": "0.01", "stat": "ok", "ticket": answer})

        def service_put(self):
            self.note_secrets()
            path = self.path.partition("?")[0]
            if not path.startswith(UPLOAD_PREFIX):
                self.reply(404)
                return
            fault = self.state.switch("put_fault")
            if fault == "silent":
                self.go_silent()
                return
            upload = self.receive_upload(path[len(UPLOAD_PREFIX):], 1 << 20 if fault == "reset" else None)
            self.state.record("uploads", upload)
            if fault == "reset":
                self.reset_connection()
            elif fault == "status_500":
                self.reply(500, "upload failed", "text/plain")
            else:
                self.reply(200)

    return Handler


def main():
    parser = video_stand_in.argument_parser(__doc__)
    parser.add_argument("--secrets", required=True, help="JSON file: consumer key and secret, tokens")
    options = parser.parse_args()
    with open(options.secrets, encoding="utf-8") as stream:
        secrets = json.load(stream)
    state = video_stand_in.StandInState(DEFAULT_SWITCHES, options.store)
    video_stand_in.serve(make_handler(Validator(secrets), secrets), state, options)


if __name__ == "__main__":
    sys.exit(main())
