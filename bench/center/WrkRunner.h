#pragma once

#include <QString>

struct WrkResult {
    bool ok = false;
    double requestsPerSecond = 0;
    double p99Milliseconds = 0;
    long long requests = 0;
    // Socket errors and replies other than 2xx/3xx; a run with any of them measured something else.
    long long failures = 0;
    QString output;
};

// Runs Debian's wrk against a loopback URL for a fixed number of seconds.
class WrkRunner final
{
public:
    WrkRunner(int threads, int connections, int seconds);

    static bool isAvailable();

    // With a Lua script the request is whatever the script builds (wrk's -s).
    WrkResult run(const QString& url, const QString& scriptPath = QString()) const;

private:
    int m_threads;
    int m_connections;
    int m_seconds;
};
