// A real HTTP (or HTTPS) server on 127.0.0.1 with an ephemeral port, run on its
// own thread for one test. Each path answers as its TestRoute says, including
// the ways a real server goes wrong: 404 on HEAD, no Content-Length, a
// Content-Length above what is sent, a connection cut mid-body, a slow body,
// a Range request answered with the whole file. Every request is recorded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace emergency::testing {

struct TestRoute {
  // What GET serves. When generatedSize is set the body is the repeating
  // pattern of PatternBytes, streamed from a content provider (large files
  // never sit in memory, not even for HEAD).
  std::string body;
  std::optional<uint64_t> generatedSize;
  // Or the bytes of a host file, read piece by piece (benchmarks).
  std::filesystem::path hostFile;
  std::string contentType = "application/octet-stream";

  int headStatus = 200;                 // e.g. 404: HEAD fails, GET still works
  int getStatus = 200;                  // status of GET (and POST) when not 200
  int failFirstGets = 0;                // the first N GETs answer 503
  bool noContentLength = false;         // chunked answers, HEAD without length
  std::optional<uint64_t> headLength;   // Content-Length announced by HEAD instead of the real one
                                        // (also with noContentLength: HEAD announces it, GET streams)
  std::string redirectTo;               // every request is answered 302 to this address
  std::optional<uint64_t> cutAfter;     // GET closes the connection after this many body bytes
  int chunkDelayMs = 0;                 // pause before each chunk of the body
  size_t chunkSize = 64 * 1024;         // chunk size of a streamed body
  std::optional<int> stallAfterMs;      // after the first chunk, send nothing more for this long
  bool ignoreRange = false;             // answer a Range request with 200 and the whole body
  bool wrongContentRange = false;       // answer a Range request with 206 and the whole body from 0
  bool echoPost = false;                // POST answers with the request body
  std::map<std::string, std::string> extraHeaders;  // added to every answer
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string body;
  bool absoluteForm = false;  // the request named the whole address, as sent to a proxy
  // First value of a header (names compared ignoring case), or empty.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

// Byte i of the generated pattern (not periodic in any power of two, so a
// misplaced range shows up).
char PatternByte(uint64_t offset);
std::string PatternBytes(uint64_t offset, size_t count);

// A certificate authority and a server certificate for 127.0.0.1 and
// localhost, made with OpenSSL for one test run. Files are PEM.
struct TestCertificates {
  std::filesystem::path caCert;
  std::filesystem::path serverCert;
  std::filesystem::path serverKey;
  // Writes the three files into dir.
  static TestCertificates Make(const std::filesystem::path& dir);
};

class TestHttpServer {
 public:
  // Plain HTTP.
  TestHttpServer();
  // HTTPS with the given certificates.
  explicit TestHttpServer(const TestCertificates& certs);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  void Serve(const std::string& path, TestRoute route);
  void ServeText(const std::string& path, std::string body);

  int Port() const;
  // "http://127.0.0.1:<port><path>" (https for the TLS server).
  std::string Url(const std::string& path) const;

  std::vector<RecordedRequest> Requests() const;
  size_t CountRequests(const std::string& method, const std::string& path) const;
  void ClearRequests();

  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace emergency::testing
