// A plain static file server on 127.0.0.1 for the pass benchmark: serves one
// folder on an ephemeral port and prints "port N" once it listens. Files are
// streamed from disk, not read whole into memory.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <httplib.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: nv_bench_http_serve FOLDER\n");
    return 2;
  }
  std::filesystem::path root = std::filesystem::canonical(argv[1]);
  httplib::Server server;
  auto handler = [root](const httplib::Request& req, httplib::Response& res) {
    std::filesystem::path file = (root / req.path.substr(1)).lexically_normal();
    std::error_code ec;
    if (req.path.find("..") != std::string::npos || !std::filesystem::is_regular_file(file, ec)) {
      res.status = 404;
      return;
    }
    uint64_t size = std::filesystem::file_size(file);
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    res.set_content_provider(size, "application/octet-stream",
                             [in](size_t offset, size_t length, httplib::DataSink& sink) {
                               std::vector<char> buf(std::min<size_t>(length, 1 << 20));
                               in->seekg(static_cast<std::streamoff>(offset));
                               in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
                               sink.write(buf.data(), static_cast<size_t>(in->gcount()));
                               return true;
                             });
  };
  server.Get(R"(/.*)", handler);
  int port = server.bind_to_any_port("127.0.0.1");
  std::printf("port %d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
