// A stand-in for glintwatch-app in the launcher tests: claims the single instance (adopting the
// launcher's descriptors), then writes one JSON line per event to the file named by
// GW_TEST_OWNER_OUT: {"kind":"ready"} once its handlers are registered, then "open" and "show"
// events as they arrive. GW_TEST_OWNER_HOLD names a file: the owner stays before its event loop
// until that file exists, so a test decides when the queued events may be delivered.
#include <unistd.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "stores/SingleInstance.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--probe") {
            std::printf("probe-run\n");
            return 0;
        }
    }
    if (!gw::SingleInstance::claim(arguments)) return gw::SingleInstance::exitStatus();

    if (const char* hold = std::getenv("GW_TEST_OWNER_HOLD")) {
        while (access(hold, F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    QCoreApplication app(argc, argv);
    const char* outPath = std::getenv("GW_TEST_OWNER_OUT");
    FILE* out = std::fopen(outPath != nullptr ? outPath : "/dev/null", "a");
    if (out == nullptr) return 3;
    auto write = [out](const nlohmann::json& line) {
        const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        std::fwrite(text.data(), 1, text.size(), out);
        std::fflush(out);
    };
    gw::SingleInstance::onOpenURLs([&](const gw::OpenURLsEvent& event) {
        nlohmann::json line{{"kind", "open"}, {"urls", event.urls}, {"leftOut", event.leftOutCount}};
        line["sender"] = event.sender ? nlohmann::json(event.sender->name) : nlohmann::json();
        line["senderID"] = event.sender && event.sender->desktopID ? nlohmann::json(*event.sender->desktopID)
                                                                    : nlohmann::json();
        line["token"] = event.activationToken;
        write(line);
    });
    gw::SingleInstance::onShowRequest([&] { write({{"kind", "show"}}); });
    write({{"kind", "ready"}, {"pid", getpid()}});
    return app.exec();
}
