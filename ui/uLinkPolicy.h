#pragma once
// Links in content the program shows but did not write (imported queries and
// scripts, help and step pages, descriptions): only web pages (http, https)
// and mail links (mailto) are handed to the desktop. Anything else (file:,
// a desktop entry, a program's own scheme, a relative link) is not opened,
// so that no imported text can start a program or open a local file.

#include <QUrl>

// True for an absolute http, https or mailto link (schemes compare ignoring case).
bool IsOpenableLink(const QUrl& url);

// Hands an openable link to the desktop; false, doing nothing, for any other.
bool OpenExternalLink(const QUrl& url);
