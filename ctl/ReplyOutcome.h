#pragma once

#include "ApiClient.h"

#include <string>

// What a reply means for the command that asked: done, or refused or failed with a message that says why.
namespace ReplyOutcome
{

// The exit code for a reply with this status: 0 for a 2xx, 1 for everything else (401, 404, any error reply).
int exitCodeFor(int status);

// Throws CtlFailure (kExitFailed) unless the reply is a 2xx whose JSON, when it has a "code", holds 0. what names
// the request in the message ("start web").
void check(const ApiReply& reply, const std::string& what);

} // namespace ReplyOutcome
