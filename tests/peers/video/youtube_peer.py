#!/usr/bin/python3
"""Stand-in for the YouTube Data API v3 resumable upload.

POST /upload/youtube/v3/videos?uploadType=resumable&part=snippet,status announces a video:
the stand-in records the request, checks it against the expectation a test has set (headers,
query, and the JSON body parsed with Python's json module and compared field by field,
member order and the exact bytes included) and answers 200 with the upload address in a
"Location" header. PUT of that address stores the bytes it receives and answers the video
resource as JSON.

Usage: youtube_peer.py --port N --store DIR [--tls-cert PEM --tls-key PEM]

Switches (see video_stand_in.py for the control interface):
  expect            None, or what the announcement must carry: {"authorization": text,
                    "file_size": n, "title", "description", "category", "privacy": base64 of
                    the bytes, "tags": [base64, ...]}. A differing announcement is recorded
                    under "mismatches" and answered 400 with an error JSON; the upload's
                    Authorization, Content-Length and Content-Type are checked too.
  location_header   name of the address header ("Location", "location"); None leaves it out
  location          address handed out instead of this server's session address
  announce_fault    None, "error_json" (401 with an error JSON), "stall" (answers after
                    stall_seconds)
  upload_fault      None, "empty_5xx" (503 with an empty body), "error_json" (403 with an
                    error JSON), "silent" (reads nothing, answers nothing)
  stall_seconds     how long "stall" waits
Records: "announcements" (query, headers in order, body as base64, parsed body, mismatches),
"uploads" (with the mismatches of their headers when an expectation is set).
"""

import base64
import json
import sys
import time

import video_stand_in

ANNOUNCE_PATH = "/upload/youtube/v3/videos"
SESSION_PREFIX = "/upload/session/"
QUERY = "uploadType=resumable&part=snippet,status"

DEFAULT_SWITCHES = {
    "expect": None,
    "location_header": "Location",
    "location": None,
    "announce_fault": None,
    "upload_fault": None,
    "stall_seconds": 13,
}


def text_of(encoded):
    """The bytes a test gave (base64) as the text json.loads makes of them."""
    return base64.b64decode(encoded).decode("utf-8", "surrogateescape")


def mismatches(expect, headers, query, body):
    """Every way the announcement differs from the expectation."""
    problems = []
    wanted = [
        ("Authorization", expect["authorization"]),
        ("Content-Type", "application/json; charset=UTF-8"),
        ("X-Upload-Content-Type", "video/*"),
        ("X-Upload-Content-Length", str(expect["file_size"])),
        ("Content-Length", str(len(body))),
    ]
    names = [name.lower() for name, _ in headers]
    for name, value in wanted:
        actual = [v for n, v in headers if n.lower() == name.lower()]
        if actual != [value]:
            problems.append("header %s: %r, expected %r" % (name, actual, value))
    positions = [names.index(name.lower()) for name, _ in wanted if name.lower() in names]
    if positions != sorted(positions):
        problems.append("headers out of order: %r" % names)
    if query != QUERY:
        problems.append("query %r" % query)

    text = body.decode("utf-8", "surrogateescape")
    try:
        announced = json.loads(text, object_pairs_hook=list)
    except ValueError as error:
        return problems + ["body is not JSON: %s" % error]
    tags = [text_of(tag) for tag in expect["tags"]]
    snippet = [("categoryId", text_of(expect["category"])), ("description", text_of(expect["description"])),
               ("tags", tags), ("title", text_of(expect["title"]))]
    status = [("privacyStatus", text_of(expect["privacy"]))]
    if [name for name, _ in announced] != ["snippet", "status"]:
        return problems + ["members %r" % [name for name, _ in announced]]
    got = dict(announced)
    if [name for name, _ in got["snippet"]] != [name for name, _ in snippet]:
        problems.append("snippet members %r" % [name for name, _ in got["snippet"]])
    for (name, value), (_, actual) in zip(snippet, got["snippet"]):
        if actual != value:
            problems.append("snippet.%s: %r, expected %r" % (name, actual, value))
    if got["status"] != status:
        problems.append("status %r, expected %r" % (got["status"], status))
    canonical = json.dumps({"snippet": dict(snippet), "status": dict(status)}, separators=(",", ":"),
                           ensure_ascii=False).encode("utf-8", "surrogateescape")
    if body != canonical:
        problems.append("body bytes %r, expected %r" % (body, canonical))
    return problems


def upload_mismatches(expect, headers):
    """Every way the upload's headers differ from the expectation."""
    wanted = [("Authorization", expect["authorization"]), ("Content-Length", str(expect["file_size"])),
              ("Content-Type", "video/*")]
    return ["header %s: %r, expected %r" % (name, headers.get_all(name), value)
            for name, value in wanted if headers.get_all(name) != [value]]


class Handler(video_stand_in.Handler):
    def service_post(self):
        path, _, query = self.path.partition("?")
        if path != ANNOUNCE_PATH:
            self.reply(404)
            return
        body = self.read_body()
        headers = [[name, value] for name, value in self.headers.items()]
        record = {"query": query, "headers": headers, "body_base64": base64.b64encode(body).decode(),
                  "parsed": None, "mismatches": [], "client_port": self.client_address[1]}
        try:
            record["parsed"] = json.loads(body)
        except ValueError:
            pass
        expect = self.state.switch("expect")
        if expect:
            record["mismatches"] = mismatches(expect, headers, query, body)
        self.state.record("announcements", record)
        if record["mismatches"]:
            self.reply_json({"error": {"code": 400, "message": "; ".join(record["mismatches"])}}, 400)
            return
        fault = self.state.switch("announce_fault")
        if fault == "error_json":
            self.reply_json({"error": {"errors": [{"domain": "global", "reason": "authError"}], "code": 401,
                                       "message": "Invalid Credentials"}}, 401)
            return
        if fault == "stall":
            time.sleep(self.state.switch("stall_seconds"))
        session = "session%d" % self.state.next_number()
        location = self.state.switch("location") or self.base_url() + SESSION_PREFIX + session
        name = self.state.switch("location_header")
        self.reply(200, extra=[(name, location)] if name else [])

    def service_put(self):
        path = self.path.partition("?")[0]
        if not path.startswith(SESSION_PREFIX):
            self.reply(404)
            return
        fault = self.state.switch("upload_fault")
        if fault == "silent":
            self.go_silent()
            return
        upload = self.receive_upload(path[len(SESSION_PREFIX):])
        upload["authorization"] = self.headers.get("Authorization")
        expect = self.state.switch("expect")
        upload["mismatches"] = upload_mismatches(expect, self.headers) if expect else []
        self.state.record("uploads", upload)
        if fault == "empty_5xx":
            self.reply(503)
        elif fault == "error_json":
            self.reply_json({"error": {"code": 403, "message": "The request cannot be completed because you "
                                                              "have exceeded your quota."}}, 403)
        else:
            self.reply_json({"kind": "youtube#video", "id": "yt%d" % self.state.next_number(),
                             "status": {"uploadStatus": "uploaded"}})


def main():
    options = video_stand_in.argument_parser(__doc__).parse_args()
    state = video_stand_in.StandInState(DEFAULT_SWITCHES, options.store)
    video_stand_in.serve(Handler, state, options)


if __name__ == "__main__":
    sys.exit(main())
