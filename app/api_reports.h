#pragma once

// The report routes: the standard DOCX report written into the audits folder
// (save/report) and sent to the page as a download (export/report). Both run on
// the request's task and hold it until the document is built and written.

#include "platform/http_message.h"

namespace orv {

class AppState;

// Writes the standard report of the current audit (at most 500 pages) and its
// text copy; the file reply for the DOCX. With the query value "open" exactly
// "1" the document is then opened in the desktop's application for it. Any
// failure, "no data" included, is the text error 500 with its text.
void handleSaveReport(AppState& state, const HttpRequest& request, HttpReply& reply);

// The standard report over every page, as a download named after the site's
// host; the same document and its text are then kept in the audits folder, best
// effort. Without pages: the text error 400 "no data"; a failed document: 500.
void handleExportReport(AppState& state, const HttpRequest& request, HttpReply& reply);

} // namespace orv
