"""A mail server for the mail tests on 127.0.0.1 (python3-aiosmtpd), and a
reader of what it received (Python's email parser).

  SmtpTestServer.py serve FOLDER   prints its port, stores each message as
                                   FOLDER/msg-N.eml and its envelope as
                                   FOLDER/msg-N.json, and stops when
                                   FOLDER/stop exists. The login "demo" with
                                   password "s3cret pass" is accepted (535
                                   otherwise); recipients starting with
                                   "refused" get 550.
  SmtpTestServer.py read FOLDER    prints every stored message
"""
import glob
import hashlib
import json
import os
import socket
import sys
import time
import warnings

warnings.simplefilter("ignore")


def serve(folder):
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import AuthResult

    logins = {}

    class Handler:
        count = 0

        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if address.startswith("refused"):
                return "550 5.1.1 Mailbox unavailable"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            Handler.count += 1
            base = os.path.join(folder, "msg-%d" % Handler.count)
            with open(base + ".eml", "wb") as f:
                f.write(envelope.original_content)
            login = logins.get(id(session))
            with open(base + ".json", "w") as f:
                json.dump({"from": envelope.mail_from, "rcpt": envelope.rcpt_tos, "login": login}, f)
            return "250 Message accepted"

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = auth_data.login == b"demo" and auth_data.password == b"s3cret pass"
        if ok:
            logins[id(session)] = auth_data.login.decode()
        return AuthResult(success=ok, handled=False)

    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    controller = Controller(Handler(), hostname="127.0.0.1", port=port, authenticator=authenticator,
                            auth_require_tls=False)
    controller.start()
    print(port, flush=True)
    while not os.path.exists(os.path.join(folder, "stop")):
        time.sleep(0.05)
    controller.stop()


def read(folder):
    import email
    from email import policy
    names = sorted(glob.glob(os.path.join(folder, "msg-*.eml")), key=lambda n: int(n.rsplit("-", 1)[1][:-4]))
    for name in names:
        envelope = json.load(open(name[:-4] + ".json"))
        message = email.message_from_bytes(open(name, "rb").read(), policy=policy.default)
        print("envelope from: " + envelope["from"])
        print("envelope rcpt: " + " ".join(envelope["rcpt"]))
        print("login: " + str(envelope["login"]))
        for header in ("From", "To", "Cc", "Bcc"):
            if message[header] is not None:
                print(header + ": " + " ".join(str(message[header]).split()))
        print("Subject: " + str(message["Subject"]))
        body = message.get_body(preferencelist=("plain",))
        print("Body: " + json.dumps(body.get_content()))
        for part in message.iter_attachments():
            data = part.get_payload(decode=True)
            print("Attachment: %s %d %s" % (part.get_filename(), len(data), hashlib.sha256(data).hexdigest()))


if __name__ == "__main__":
    {"serve": serve, "read": read}[sys.argv[1]](sys.argv[2])
