#pragma once

#include "CenterRoutes.h"
#include "ServiceControl.h"

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <string>
#include <string_view>

class LogTimestamp;
class RequestValues;

// The JSON API and the metrics page: which request asks for what, and the replies that need no waiting. The
// session carries out actions and streams, which do.
class ServiceApi final
{
public:
    static constexpr int kDefaultLogLines = 100;
    static constexpr int kMaxLogLines = 10000;

    struct Request {
        // Log waits for the log writer and reads files, so the session has it answered off its own thread.
        enum Kind { Answer, Act, Follow, Log, Reload, Edit, Update };
        Kind kind = Answer;
        CenterRoutes::Reply reply; // Answer
        ServiceControl::Action action = ServiceControl::Action::Start; // Act
        QString id; // Act, Follow, Log: as the table holds it
        int lines = 0; // Log
        qint64 after = 0; // Follow: lines up to this number are not sent
        ServiceControl::Edit edit = ServiceControl::Edit::Add; // Edit
        ServiceInfo record; // Edit: the members given, for Add and Replace
        std::string patch; // Update: the members to change, a JSON object
    };
    // The most clients that may follow streams at once; past it a stream is refused with 503.
    static constexpr int kMaxFollowers = 64;

    // control may be null: every route then answers that there is no supervisor.
    explicit ServiceApi(ServiceControl* control);

    // The paths that need a token: everything under /api/, and /metrics.
    static bool isApiPath(const std::string& path);
    // body is the request's, as it came.
    Request handle(std::string_view method, const RequestValues& values, std::string_view body = {}) const;
    ServiceControl* control() const { return m_control; }

    // The head of a log reply, whose body follows in chunks (as it comes, and closed, for HTTP/1.0).
    static std::string logHead(bool chunked, bool close);
    static CenterRoutes::Reply tooManyFollowers();
    static CenterRoutes::Reply unauthorized();
    static CenterRoutes::Reply actionReply(bool found);
    // What a reload changed, by id; an error when the file could not be read, and nothing changed.
    static CenterRoutes::Reply reloadReply(const ServiceManage::ConfigChanges& changes);
    // A new service is 201 with its id; a refusal is 409 with its reason.
    static CenterRoutes::Reply editReply(ServiceControl::Edit edit, const ServiceControl::EditResult& result);
    // A service object as the API takes it: the members of etc/service.conf without an id. False, with the reason,
    // for anything else.
    static bool parseService(std::string_view body, ServiceInfo* record, std::string* error);
    // The current members with those of patch (a JSON object of some of them) put over them, as one service object.
    static bool mergeService(const ServiceInfo& current, const std::string& patch, ServiceInfo* record,
                             std::string* error);
    // The head of a stream's reply; the events follow until either side closes.
    static std::string eventStreamHead();
    // One line as the log route and the stream give it: {"time":"…","text":"…"}.
    static void appendLine(std::string& out, const char* time, std::size_t timeLength, const char16_t* text,
                           std::size_t length);
    // A line as one server-sent event, its number (when it has one) as the event's id; timestamp makes its time.
    static void appendEvent(std::string& out, LogTimestamp& timestamp, qint64 msecsSinceEpoch, qint64 number,
                            const char16_t* text, std::size_t length);

private:
    CenterRoutes::Reply services() const;
    Request editRequest(std::string_view method, const std::string& given, std::string_view body) const;
    CenterRoutes::Reply metrics() const;

    ServiceControl* const m_control;
};
