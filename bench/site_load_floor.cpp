// A floor of bench/site_load: a cpp-httplib server with a thread for each of up to WORKERS
// connections and the site's former time-outs and keep-alive, that reads each Cloud Check request
// and answers a fixed 120-byte body, doing nothing else.
//
//   site_load_floor PORT WORKERS
#include <httplib.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: site_load_floor PORT WORKERS\n";
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::size_t workers = static_cast<std::size_t>(std::atoi(argv[2]));
    std::signal(SIGPIPE, SIG_IGN);
    // 120 bytes: a JSON object padded with spaces.
    static const std::string body = [] {
        std::string text = R"({"ok":true,"registrable_domain":"dated.example","domain_age_days":400,"notes":["x"],"note_codes":[]})";
        text.resize(120, ' ');
        return text;
    }();
    httplib::Server server;
    server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    server.set_read_timeout(5);
    server.set_write_timeout(5);
    server.set_keep_alive_timeout(5);
    server.set_keep_alive_max_count(10000);
    server.set_tcp_nodelay(true);
    server.set_payload_max_length(4096);
    server.Post("/api/v1/cloudcheck", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/json");
    });
    if (!server.listen("127.0.0.1", port)) {
        std::cerr << "site_load_floor: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    return 0;
}
