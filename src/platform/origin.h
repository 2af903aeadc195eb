#pragma once

// Where a calling page comes from. The platform serves nothing in-process (no
// custom protocol, no front-end address), so no page that reaches the bridge is
// the application's own content: every caller is remote, whatever its host, and
// the access table decides by the address the calling document committed at.

#include <string>

#include "platform/app.h"

namespace platform {

// Reads a document's address with the URL parser, once, when the document commits:
// the access check matches the parsed address and never reads the text again.
CallOrigin read_origin(std::string document_url);

}  // namespace platform
