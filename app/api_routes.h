#pragma once
// The /api/ routes this folder serves. Each is a RouteHandler of app/api.h and
// runs on the request's own task; none may be called under the store's lock.
#include "platform/http_message.h"

#include <chrono>

namespace orv {

class AppState;

// Crawl control and results.
void handleStop(AppState& state, const HttpRequest& request, HttpReply& reply);
void handleProgress(AppState& state, const HttpRequest& request, HttpReply& reply);
void handleLogs(AppState& state, const HttpRequest& request, HttpReply& reply);
void handleData(AppState& state, const HttpRequest& request, HttpReply& reply);
void handleInlinks(AppState& state, const HttpRequest& request, HttpReply& reply);

// open/url: the address goes to the browser after the launcher's pause, which the
// route's request waits out. Tests pass a zero pause.
void handleOpenURL(std::chrono::milliseconds pause, AppState& state, const HttpRequest& request, HttpReply& reply);
void handleOpenURL(AppState& state, const HttpRequest& request, HttpReply& reply);
// open/folder: the file manager on the audits folder (created when missing).
void handleOpenFolder(AppState& state, const HttpRequest& request, HttpReply& reply);

// The stop request's log line and the status message it broadcasts.
inline constexpr std::string_view kStopLogMessage = "Стоп: запрошена остановка аудита";
inline constexpr std::string_view kStopStatusMessage = "Останавливаю аудит и сохраняю собранные страницы...";

} // namespace orv
