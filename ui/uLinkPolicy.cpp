/*
 * Judges a link by its scheme and by having an address or host, and hands it to the desktop only
 * after that check.
 */
#include "ui/uLinkPolicy.h"

#include <QDesktopServices>

bool IsOpenableLink(const QUrl& url) {
  if (!url.isValid() || url.isRelative()) return false;
  const QString scheme = url.scheme().toLower();
  // A bare "mailto:" has an empty path and is refused.
  if (scheme == "mailto") return !url.path().isEmpty();
  return (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

bool OpenExternalLink(const QUrl& url) {
  if (!IsOpenableLink(url)) return false;
  return QDesktopServices::openUrl(url);
}
