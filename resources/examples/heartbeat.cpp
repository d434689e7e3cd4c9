// The example service: one line a second, so a newcomer sees output at once.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

int main()
{
    for (unsigned long beat = 1;; ++beat) {
        const std::time_t now = std::time(nullptr);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%H:%M:%S", std::localtime(&now));
        std::printf("心跳 %lu  %s\n", beat, stamp);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}
