#pragma once
// Showing a message through the desktop's mail portal (the XDG desktop
// portal's Email interface on the session bus), where the desktop has one:
// the portal lets the user's mail program open the message, attachments
// handed over as open file descriptors (read only).

#include "foundation/ksHooks.h"
#include "platform/mail/ksMailMessage.h"

// True when the portal took the message; false when there is no session
// bus, no portal, or the portal refused (the caller then tries another way).
bool ComposeThroughPortal(const TMailMessage& message);

// Makes the shared mail sender try the portal first; removed with the token.
[[nodiscard]] THooksToken InstallMailPortal();
