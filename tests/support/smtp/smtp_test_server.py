"""A scriptable SMTP server on loopback for Tazmo's mail tests, built on aiosmtpd.

Usage: smtp_test_server.py OPTIONS.json

Prints "READY <port>" once it listens on 127.0.0.1, then serves until SIGTERM or until
its standard input closes. Every accepted message is stored as msg-NNNN.json in the
store folder (written to a temporary name first, then renamed, before the final reply
goes out), and every command as one JSON line in commands.jsonl, so the test sees them
as soon as the client has its answer. Every step reached (GREETING, the verbs, TEXT once
the whole message text is in) goes into steps.jsonl before its delay or reply, so a test
sees where a stalled conversation stands.

Options (all but store_dir optional):
  store_dir           folder for the messages and the command log
  refuse_recipients   addresses whose RCPT is answered 550
  replies             {"STEP": "reply"}: answer STEP with this text instead (may hold
                      CR LF for a multi-line reply); steps are GREETING, the command
                      verbs (EHLO, HELO, MAIL, RCPT, DATA, RSET, QUIT, STARTTLS, AUTH)
                      and TEXT (the final reply to the message text)
  delays              {"STEP": seconds}: wait this long before answering STEP
  close_at            STEP: close the connection instead of answering it
  withhold_8bitmime   leave 8BITMIME out of the EHLO reply
  tls_cert, tls_key   offer STARTTLS with this certificate chain and key (PEM)
  require_tls         refuse mail commands before STARTTLS
  auth_user, auth_password   accept this login (AUTH is offered only over TLS)
  auth_mechanisms     the mechanisms to offer (default PLAIN and LOGIN)
  auth_required       refuse mail without a login
  silent_after_greeting   send the greeting, then never answer anything (a relay that hangs)
  premature_reply     a reply sent right after the 354 to DATA, before the message text
                      comes (the text is then read and stored as usual)
  huge_reply          {"STEP": bytes}: answer STEP with a 554 reply of about this many
                      bytes, in lines of 70 characters
  maildir             a Maildir to deliver every accepted message into as well, the way
                      Postfix's local delivery does: Return-Path and Delivered-To on top,
                      bare LF line ends, written into tmp/ and then moved into new/

Every stored message also holds what Python's email parser with its modern policy
(email.policy.default) reads in it: from_name, the From display name; parts, every leaf
part in order (the message itself when it is not multipart) with its type, charset,
file name, disposition, transfer encoding and content after transfer decoding; and
defects, every defect the parser found in the structure or in a header field.
"""

import asyncio
import base64
import email
import email.policy
import json
import os
import signal
import ssl
import sys
import time

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Store:
    def __init__(self, folder):
        self.folder = folder
        self.messages = 0
        self.sessions = 0
        self.log = open(os.path.join(folder, "commands.jsonl"), "a", encoding="utf-8")
        self.steps = open(os.path.join(folder, "steps.jsonl"), "a", encoding="utf-8")

    def command(self, session, line, tls):
        self.log.write(json.dumps({"session": session, "line": line, "tls": tls}) + "\n")
        self.log.flush()

    def step(self, session, name):
        self.steps.write(json.dumps({"session": session, "step": name}) + "\n")
        self.steps.flush()

    def message(self, record):
        self.messages += 1
        name = os.path.join(self.folder, "msg-%04d.json" % self.messages)
        with open(name + ".tmp", "w", encoding="utf-8") as out:
            json.dump(record, out)
        os.replace(name + ".tmp", name)


def deliver(folder, envelope, number):
    """Delivers one message into a Maildir as a local delivery agent does."""
    for sub in ("tmp", "new", "cur"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    now = time.time()
    name = "%d.M%dP%dQ%d.tazmo-test" % (int(now), int(now * 1e6) % 1000000, os.getpid(), number)
    head = "Return-Path: <%s>\nDelivered-To: %s\n" % (envelope.mail_from, ", ".join(envelope.rcpt_tos))
    text = head.encode("utf-8") + envelope.original_content.replace(b"\r\n", b"\n")
    with open(os.path.join(folder, "tmp", name), "wb") as out:
        out.write(text)
        out.flush()
        os.fsync(out.fileno())
    os.rename(os.path.join(folder, "tmp", name), os.path.join(folder, "new", name))


class Handler:
    def __init__(self, options, store):
        self.options = options
        self.store = store

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if self.options.get("withhold_8bitmime"):
            responses = [r for r in responses if r[4:] != "8BITMIME"]
        if not self.options.get("auth_user"):
            responses = [r for r in responses if not r[4:].startswith("AUTH")]
        return responses

    async def handle_MAIL(self, server, session, envelope, address, options):
        envelope.mail_from = address
        envelope.mail_options.extend(options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, options):
        if address in self.options.get("refuse_recipients", []):
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        answer = await server.step("TEXT")
        if answer is not None:
            return answer
        auth = session.auth_data
        parts, defects = [], []
        try:
            parsed = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
            addresses = parsed["From"].addresses if parsed["From"] is not None else ()
            from_name = addresses[0].display_name if addresses else ""
            parts, defects = read_parts(parsed)
        except Exception as error:  # a header the parser cannot read is the test's finding
            from_name = "<unparsable: %s>" % error
            defects.append("unparsable: %s" % error)
        self.store.message({
            "from_name": from_name,
            "parts": parts,
            "defects": defects,
            "session": server.number,
            "mail_from": envelope.mail_from,
            "mail_options": envelope.mail_options,
            "rcpt_tos": envelope.rcpt_tos,
            "data": base64.b64encode(envelope.original_content).decode("ascii"),
            "tls": session.ssl is not None,
            "auth_user": auth.login.decode("utf-8", "replace") if isinstance(auth, LoginPassword) else "",
            "helo": session.host_name or "",
            "extended": bool(session.extended_smtp),
        })
        if self.options.get("maildir"):
            deliver(self.options["maildir"], envelope, self.store.messages)
        return "250 2.0.0 Message accepted"


def read_parts(message):
    """The leaf parts of a parsed message and every defect found on the way."""
    parts, defects = [], []
    for part in message.walk():
        defects += ["%s: %s" % (type(d).__name__, d) for d in part.defects]
        for name, value in part.items():
            defects += ["%s: %s: %s" % (name, type(d).__name__, d) for d in getattr(value, "defects", ())]
        if part.is_multipart():
            continue
        content = part.get_payload(decode=True) or b""
        parts.append({
            "content_type": part.get_content_type(),
            "charset": part.get_content_charset() or "",
            "filename": part.get_filename() or "",
            "disposition": part.get_content_disposition() or "",
            "transfer_encoding": str(part.get("Content-Transfer-Encoding", "")),
            "content": base64.b64encode(content).decode("ascii"),
        })
    return parts, defects


class TestSMTP(SMTP):
    """aiosmtpd's server with the test's delays, replies and closings applied to each step."""

    def __init__(self, handler, options, store, **kwargs):
        super().__init__(handler, **kwargs)
        self.options = options
        self.store = store
        store.sessions += 1
        self.number = store.sessions
        self.greeted = False
        for verb, method in list(self._smtp_methods.items()):
            self._smtp_methods[verb] = self.wrap(verb, method)

    def wrap(self, verb, method):
        async def run(arg):
            shown = arg or ""
            if verb == "AUTH":
                shown = shown.split(" ")[0]
            self.store.command(self.number, (verb + " " + shown).strip(), self._tls_protocol is not None)
            answer = await self.step(verb)
            if answer is None:
                await method(arg)
            elif answer:
                await self.push(answer)
        return run

    async def step(self, name):
        """Applies the options for one step: None to go on normally, "" when the connection
        was closed, or the reply to give instead."""
        self.store.step(self.number, name)
        if self.options.get("silent_after_greeting") and name != "GREETING":
            await asyncio.get_running_loop().create_future()  # never done
        delay = self.options.get("delays", {}).get(name)
        if delay:
            await asyncio.sleep(delay)
        if self.options.get("close_at") == name:
            self.transport.close()
            return ""
        size = self.options.get("huge_reply", {}).get(name)
        if size:
            line = "x" * 70
            count = max(1, size // (len(line) + 6))
            return "\r\n".join(["554-" + line] * (count - 1) + ["554 " + line])
        return self.options.get("replies", {}).get(name)

    async def push(self, status):
        if not self.greeted:
            self.greeted = True
            answer = await self.step("GREETING")
            if answer is not None:
                if answer:
                    await super().push(answer)
                return
        # A step closed the connection: what aiosmtpd still says goes nowhere.
        if self.transport is None or self.transport.is_closing():
            return
        if isinstance(status, str) and status.startswith("354") and self.options.get("premature_reply"):
            # In the same write as the 354: the client has it before it sends any text.
            status += "\r\n" + self.options["premature_reply"]
        await super().push(status)


def authenticator(options):
    def check(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == options["auth_user"].encode("utf-8")
              and auth_data.password == options["auth_password"].encode("utf-8"))
        # handled=False: aiosmtpd then answers a failed login with 535 itself.
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)
    return check


async def serve(options):
    loop = asyncio.get_running_loop()
    store = Store(options["store_dir"])
    handler = Handler(options, store)

    kwargs = {"hostname": "tazmo-test.localhost", "ident": "Tazmo test server", "loop": loop}
    if options.get("tls_cert"):
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(options["tls_cert"], options["tls_key"])
        kwargs["tls_context"] = context
        kwargs["require_starttls"] = bool(options.get("require_tls"))
    if options.get("auth_user"):
        offered = set(options.get("auth_mechanisms", ["PLAIN", "LOGIN"]))
        kwargs["authenticator"] = authenticator(options)
        kwargs["auth_required"] = bool(options.get("auth_required"))
        kwargs["auth_exclude_mechanism"] = [m for m in ("PLAIN", "LOGIN") if m not in offered]
    else:
        kwargs["auth_exclude_mechanism"] = ["PLAIN", "LOGIN"]

    server = await loop.create_server(
        lambda: TestSMTP(handler, options, store, **kwargs), host="127.0.0.1", port=0)
    port = server.sockets[0].getsockname()[1]
    print("READY %d" % port, flush=True)

    stop = loop.create_future()
    loop.add_signal_handler(signal.SIGTERM, lambda: stop.done() or stop.set_result(None))
    loop.add_reader(sys.stdin.fileno(), lambda: sys.stdin.buffer.read1(4096) or stop.done() or stop.set_result(None))
    await stop
    server.close()


def main():
    with open(sys.argv[1], encoding="utf-8") as source:
        options = json.load(source)
    asyncio.run(serve(options))


if __name__ == "__main__":
    main()
