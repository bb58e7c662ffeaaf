#!/usr/bin/python3
"""Administration of a running Azurite for tests: what the storage account's owner does.

The publisher itself only ever holds a container SAS. Tests use this helper, which signs
with the account key, to create a container, to hand out a container SAS, and to read
back what the publisher stored, independently of the publisher's own client.

  azurite_admin.py create-container --url U --account A --key K --container C [--expiry E]
      creates the container and prints a container SAS URL (read, write, delete, list)
  azurite_admin.py sas-url --url U --account A --key K --container C [--expiry E] [--permissions P]
      prints a container SAS URL without touching the service (permissions "rwdl" unless given)
  azurite_admin.py get-blob --url U --account A --key K --container C --blob NAME --out FILE
      stores the blob's bytes in FILE and prints its status and headers as JSON
  azurite_admin.py list --url U --account A --key K --container C [--prefix P]
      prints the committed blob names (one JSON list)
  azurite_admin.py delete-blob --url U --account A --key K --container C --blob NAME
      deletes the blob with its snapshots
  azurite_admin.py snapshot --url U --account A --key K --container C --blob NAME
      takes a snapshot of the blob and prints its identifier
  azurite_admin.py digests --url U --account A --key K --container C [--prefix P]
      prints the SHA-256 of each committed blob's bytes (one JSON object: name -> hex digest)
  azurite_admin.py put-blob --url U --account A --key K --container C --blob NAME --file FILE
      stores FILE's bytes as a block blob of that name, sent through a container SAS with every
      character of the name but "/" percent-encoded (a "\\" reaches the service as %5C)

U is the service's address, for example http://127.0.0.1:10000 (path-style: the account
is the first path segment). K is the account key in Base64. Every command also takes
--ca-file PEM: the authority that an https:// service's certificate is verified against.

The SAS is signed the 2015-04-05 way (sv=2015-04-05), which is also how the service
checks any SAS whose version predates 2018-11-09.
"""
import argparse
import base64
import datetime
import email.utils
import hashlib
import hmac
import json
import ssl
import sys
import urllib.error
import urllib.parse
import urllib.request
import xml.etree.ElementTree

SAS_VERSION = "2015-04-05"
ADMIN_VERSION = "2019-02-02"

# Verification of an https:// service (set from --ca-file; None: the system's authorities).
TLS_CONTEXT = None


def _hmac_base64(key_base64, text):
    digest = hmac.new(base64.b64decode(key_base64), text.encode("utf-8"), hashlib.sha256).digest()
    return base64.b64encode(digest).decode("ascii")


def container_sas_query(account, key, container, expiry, permissions="rwdl", start=""):
    """The query of a container SAS: sv, sr, sp, (st,) se and sig, percent-encoded."""
    string_to_sign = "\n".join([
        permissions, start, expiry, "/blob/%s/%s" % (account, container),
        "",  # signed identifier
        "",  # IP range
        "",  # protocol
        SAS_VERSION,
        "", "", "", "", "",  # cache-control, disposition, encoding, language, type
    ])
    fields = [("sv", SAS_VERSION), ("sr", "c"), ("sp", permissions)]
    if start:
        fields.append(("st", start))
    fields += [("se", expiry), ("sig", _hmac_base64(key, string_to_sign))]
    return "&".join("%s=%s" % (name, urllib.parse.quote(value, safe="")) for name, value in fields)


def container_sas_url(service_url, account, key, container, expiry, permissions="rwdl"):
    return "%s/%s/%s?%s" % (service_url.rstrip("/"), account, container,
                            container_sas_query(account, key, container, expiry, permissions))


def default_expiry():
    later = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=1)
    return later.strftime("%Y-%m-%dT%H:%M:%SZ")


def _shared_key_request(service_url, account, key, method, path, query=None, body=b"", ms_headers=None):
    """One request authorised with the account key (Shared Key, versions from 2015-02-21).

    ms_headers: further "x-ms-" headers (names in lower case), signed with the others."""
    query = query or {}
    headers = {
        "x-ms-date": email.utils.formatdate(usegmt=True),
        "x-ms-version": ADMIN_VERSION,
    }
    headers.update(ms_headers or {})
    canonical_headers = "".join("%s:%s\n" % (name, headers[name]) for name in sorted(headers))
    canonical_resource = "/%s%s" % (account, urllib.parse.quote(path))
    for name in sorted(query):
        canonical_resource += "\n%s:%s" % (name.lower(), query[name])
    string_to_sign = "\n".join([
        method, "", "", str(len(body)) if body else "", "", "", "", "", "", "", "", "",
    ]) + "\n" + canonical_headers + canonical_resource
    headers["Authorization"] = "SharedKey %s:%s" % (account, _hmac_base64(key, string_to_sign))
    url = service_url.rstrip("/") + urllib.parse.quote(path)
    if query:
        url += "?" + urllib.parse.urlencode(query)
    request = urllib.request.Request(url, data=body or None,
                                     method=method, headers=headers)
    try:
        with urllib.request.urlopen(request, timeout=30, context=TLS_CONTEXT) as reply:
            return reply.status, dict(reply.headers.items()), reply.read()
    except urllib.error.HTTPError as failure:
        return failure.code, dict(failure.headers.items()), failure.read()


def create_container(service_url, account, key, container):
    status, _, body = _shared_key_request(service_url, account, key, "PUT",
                                          "/%s/%s" % (account, container), {"restype": "container"})
    if status != 201:
        raise RuntimeError("creating container %s: HTTP %d %s" % (container, status, body[:500]))


def get_blob(service_url, account, key, container, blob):
    return _shared_key_request(service_url, account, key, "GET", "/%s/%s/%s" % (account, container, blob))


def put_blob(service_url, account, key, container, blob, body):
    query = container_sas_query(account, key, container, default_expiry())
    url = "%s/%s/%s/%s?%s" % (service_url.rstrip("/"), account, container, urllib.parse.quote(blob), query)
    request = urllib.request.Request(url, data=body, method="PUT",
                                     headers={"x-ms-blob-type": "BlockBlob", "x-ms-version": SAS_VERSION})
    try:
        with urllib.request.urlopen(request, timeout=30, context=TLS_CONTEXT) as reply:
            status = reply.status
    except urllib.error.HTTPError as failure:
        status = failure.code
    if status != 201:
        raise RuntimeError("storing %s: HTTP %d" % (blob, status))


def delete_blob(service_url, account, key, container, blob):
    # A blob that has snapshots is deleted only together with them.
    status, _, body = _shared_key_request(service_url, account, key, "DELETE",
                                          "/%s/%s/%s" % (account, container, blob),
                                          ms_headers={"x-ms-delete-snapshots": "include"})
    if status != 202:
        raise RuntimeError("deleting %s: HTTP %d %s" % (blob, status, body[:500]))
    return status


def snapshot_blob(service_url, account, key, container, blob):
    status, headers, body = _shared_key_request(service_url, account, key, "PUT",
                                                "/%s/%s/%s" % (account, container, blob), {"comp": "snapshot"})
    if status != 201:
        raise RuntimeError("snapshot of %s: HTTP %d %s" % (blob, status, body[:500]))
    return {name.lower(): value for name, value in headers.items()}["x-ms-snapshot"]


def list_blobs(service_url, account, key, container, prefix=""):
    names, marker = [], ""
    while True:
        query = {"restype": "container", "comp": "list"}
        if prefix:
            query["prefix"] = prefix
        if marker:
            query["marker"] = marker
        status, _, body = _shared_key_request(service_url, account, key, "GET",
                                              "/%s/%s" % (account, container), query)
        if status != 200:
            raise RuntimeError("listing %s: HTTP %d %s" % (container, status, body[:500]))
        root = xml.etree.ElementTree.fromstring(body)
        names += [element.text for element in root.iter("Name")]
        marker = root.findtext("NextMarker") or ""
        if not marker:
            return names


def blob_digests(service_url, account, key, container, prefix=""):
    digests = {}
    for name in list_blobs(service_url, account, key, container, prefix):
        status, _, body = get_blob(service_url, account, key, container, name)
        if status != 200:
            raise RuntimeError("reading %s: HTTP %d" % (name, status))
        digests[name] = hashlib.sha256(body).hexdigest()
    return digests


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["create-container", "sas-url", "get-blob", "list", "snapshot", "digests",
                                            "put-blob", "delete-blob"])
    parser.add_argument("--url", required=True)
    parser.add_argument("--account", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--container", required=True)
    parser.add_argument("--expiry", default=None)
    parser.add_argument("--blob")
    parser.add_argument("--out")
    parser.add_argument("--file")
    parser.add_argument("--prefix", default="")
    parser.add_argument("--ca-file")
    parser.add_argument("--permissions", default="rwdl")
    options = parser.parse_args()
    if options.ca_file:
        global TLS_CONTEXT
        TLS_CONTEXT = ssl.create_default_context(cafile=options.ca_file)
    expiry = options.expiry or default_expiry()

    if options.command == "create-container":
        create_container(options.url, options.account, options.key, options.container)
        print(container_sas_url(options.url, options.account, options.key, options.container, expiry))
    elif options.command == "sas-url":
        print(container_sas_url(options.url, options.account, options.key, options.container, expiry,
                                options.permissions))
    elif options.command == "get-blob":
        if not options.blob or not options.out:
            parser.error("get-blob needs --blob and --out")
        status, headers, body = get_blob(options.url, options.account, options.key, options.container,
                                         options.blob)
        with open(options.out, "wb") as out:
            out.write(body)
        print(json.dumps({"status": status, "headers": {name.lower(): value for name, value in headers.items()}}))
    elif options.command == "put-blob":
        if not options.blob or not options.file:
            parser.error("put-blob needs --blob and --file")
        with open(options.file, "rb") as source:
            put_blob(options.url, options.account, options.key, options.container, options.blob, source.read())
    elif options.command == "delete-blob":
        if not options.blob:
            parser.error("delete-blob needs --blob")
        delete_blob(options.url, options.account, options.key, options.container, options.blob)
    elif options.command == "snapshot":
        if not options.blob:
            parser.error("snapshot needs --blob")
        print(snapshot_blob(options.url, options.account, options.key, options.container, options.blob))
    elif options.command == "digests":
        print(json.dumps(blob_digests(options.url, options.account, options.key, options.container,
                                      options.prefix)))
    else:
        print(json.dumps(list_blobs(options.url, options.account, options.key, options.container,
                                    options.prefix)))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (RuntimeError, OSError) as failure:
        print("azurite_admin: %s" % failure, file=sys.stderr)
        sys.exit(1)
