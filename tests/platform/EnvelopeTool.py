"""The recipient's side of the encrypted e-mail envelope, written
independently of the program with python3-cryptography: it makes a site's
key file and private key, and opens an envelope the program wrote.

  EnvelopeTool.py keygen FOLDER NAME GUID EMAIL   -> FOLDER/site.ksk, FOLDER/site.pem
  EnvelopeTool.py open ENVELOPE PRIVATE.pem OUTDIR -> one file per File element;
                                                     prints "Count=N" and the names in order
"""
import base64
import os
import sys
import warnings
import xml.etree.ElementTree as ET

warnings.simplefilter("ignore")
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def keygen(folder, name, guid, email):
    key = rsa.generate_private_key(public_exponent=65537, key_size=1024)
    public = key.public_key().public_bytes(serialization.Encoding.DER, serialization.PublicFormat.PKCS1)
    with open(os.path.join(folder, "site.pem"), "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    root = ET.Element("KeyFile")
    element = ET.SubElement(root, "EncryptionKey")
    ET.SubElement(element, "Site", Name=name, GUID=guid, Email=email)
    ET.SubElement(element, "PublicKey").text = base64.b64encode(public).decode()
    ET.ElementTree(root).write(os.path.join(folder, "site.ksk"), xml_declaration=True, encoding="utf-8")


def local(tag):
    return tag.rsplit("}", 1)[-1]


def open_envelope(path, private_pem, outdir):
    with open(private_pem, "rb") as f:
        key = serialization.load_pem_private_key(f.read(), password=None)
    raw = open(path, "rb").read()
    assert b"\n" not in raw.replace(b"\r\n", b""), "a line break other than CR LF"
    root = ET.fromstring(raw)
    assert local(root.tag) == "EncryptedFiles", root.tag
    assert root.tag.endswith("/ksencryption}EncryptedFiles"), root.tag
    children = [c for c in root]
    assert [local(c.tag) for c in children] == ["Key", "Files"], children
    wrapped = base64.b64decode(children[0].text)
    session = base64.b64decode(key.decrypt(wrapped, padding.PKCS1v15()))
    assert len(session) == 16
    files = children[1]
    print("Count=" + files.get("Count"))
    print("Key=" + children[0].get("Name") + "|" + children[0].get("GUID"))
    for element in files:
        text = element.text
        # The parser folds CR LF into LF; the raw bytes keep CR LF (checked above).
        lines = text.split("\n")
        assert all(len(line) == 76 for line in lines[:-1]) and 0 < len(lines[-1]) <= 76, "line layout"
        data = base64.b64decode("".join(lines))
        decryptor = Cipher(algorithms.TripleDES(session), modes.ECB()).decryptor()
        plain = decryptor.update(data) + decryptor.finalize()
        count = plain[-1]
        assert count < 8
        plain = plain[:len(plain) - 8 + count]
        name = element.get("Filename")
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(plain)
        print(name)


if __name__ == "__main__":
    if sys.argv[1] == "keygen":
        keygen(*sys.argv[2:6])
    else:
        open_envelope(*sys.argv[2:5])
