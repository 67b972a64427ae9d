#pragma once
// The page's API keys in the protected key store (core/key_store.h). Values
// travel only in the reply of keys/get; no log line, event or error names one.
#include "platform/http_message.h"

#include <string>

namespace orv {

class KeyStore;

// keys/get (any method; query "name"): {"name","ok":true,"value"}, "" when none
// is stored; "screenshot" also carries "service", the screenshot service's
// origin. A name the store does not keep is the text error 400 "unknown key";
// a store failure the text error 500 with its message.
void handleKeysGet(const KeyStore& keys, const HttpRequest& request, HttpReply& reply);
// keys/set (POST only; body {"name","value"}): stores the trimmed value (empty
// removes it) and answers {"ok":true}; errors as for keys/get.
void handleKeysSet(const KeyStore& keys, const HttpRequest& request, HttpReply& reply);

// The origin of the screenshot service from ORVANTA_SCREENSHOT_URL: https only;
// "" when the setting is empty or not a usable https origin.
std::string screenshotServiceOrigin();

} // namespace orv
