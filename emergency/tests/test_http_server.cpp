#include "emergency/tests/test_http_server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace emergency::testing {
namespace {

bool SameTextAscii(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// "bytes=N-" or "bytes=N-M"; nothing for anything else.
std::optional<std::pair<uint64_t, std::optional<uint64_t>>> ParseRange(const std::string& value) {
  if (value.rfind("bytes=", 0) != 0) return std::nullopt;
  const std::string rangeText = value.substr(6);
  const size_t dash = rangeText.find('-');
  if (dash == std::string::npos || dash == 0) return std::nullopt;
  try {
    const uint64_t first = std::stoull(rangeText.substr(0, dash));
    std::optional<uint64_t> last;
    if (dash + 1 < rangeText.size()) last = std::stoull(rangeText.substr(dash + 1));
    return std::make_pair(first, last);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (SameTextAscii(key, name)) return value;
  }
  return {};
}

bool RecordedRequest::HasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return SameTextAscii(h.first, name); });
}

char PatternByte(uint64_t offset) {
  // A period of 251 (prime): no power-of-two block boundary lines up with it.
  return static_cast<char>('!' + (offset * 7 + offset / 251) % 89);
}

std::string PatternBytes(uint64_t offset, size_t count) {
  std::string out(count, '\0');
  for (size_t i = 0; i < count; ++i) out[i] = PatternByte(offset + i);
  return out;
}

// ---- certificates -----------------------------------------------------------

namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

KeyPtr MakeKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

CertPtr MakeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial,
                 bool ca) {
  CertPtr cert(X509_new());
  Check(cert != nullptr, "x509");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                             -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (ca) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  Check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "sign");
  return cert;
}

void WritePem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "wb");
  Check(f != nullptr, "open pem");
  const bool ok = cert ? PEM_write_X509(f, cert) == 1
                       : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  Check(ok, "write pem");
}

}  // namespace

TestCertificates TestCertificates::Make(const std::filesystem::path& dir) {
  const KeyPtr caKey = MakeKey();
  const CertPtr caCert = MakeCert(caKey.get(), "Norvane Test CA", nullptr, nullptr, 1, true);
  const KeyPtr serverKey = MakeKey();
  const CertPtr serverCert = MakeCert(serverKey.get(), "127.0.0.1", caCert.get(), caKey.get(), 2, false);
  TestCertificates certs{dir / "test-ca.pem", dir / "server.pem", dir / "server-key.pem"};
  WritePem(certs.caCert, caCert.get(), nullptr);
  WritePem(certs.serverCert, serverCert.get(), nullptr);
  WritePem(certs.serverKey, nullptr, serverKey.get());
  return certs;
}

// ---- server -----------------------------------------------------------------

struct TestHttpServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  bool tls = false;
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  // Routes are shared with the transfers that serve them, never copied per
  // request (a benchmark's body is large).
  std::map<std::string, std::shared_ptr<const TestRoute>> routes;
  std::map<std::string, int> getCounts;
  std::vector<RecordedRequest> requests;

  // Sleeps in slices so that Stop never waits for a slow body.
  void Pause(int ms) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // A request through a proxy names the whole address ("GET http://h:p/x").
  static std::string LocalPath(const std::string& path) {
    const size_t scheme = path.find("://");
    if (scheme == std::string::npos || path[0] == '/') return path;
    const size_t slash = path.find('/', scheme + 3);
    return slash == std::string::npos ? "/" : path.substr(slash);
  }

  void Record(const httplib::Request& req) {
    RecordedRequest r{req.method, LocalPath(req.path), {}, req.body};
    r.absoluteForm = r.path != req.path;
    for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
    std::lock_guard lock(mutex);
    requests.push_back(std::move(r));
  }

  std::shared_ptr<const TestRoute> Find(const std::string& path) const {
    std::lock_guard lock(mutex);
    auto it = routes.find(path);
    if (it == routes.end()) return nullptr;
    return it->second;
  }

  static uint64_t BodySize(const TestRoute& route) {
    if (!route.hostFile.empty()) return std::filesystem::file_size(route.hostFile);
    return route.generatedSize ? *route.generatedSize : route.body.size();
  }

  // Writes count bytes of the body from offset into the sink.
  static bool WriteSlice(const TestRoute& route, uint64_t offset, size_t count, httplib::DataSink& sink) {
    if (!route.hostFile.empty()) {
      std::string buffer(count, '\0');
      std::FILE* f = std::fopen(route.hostFile.c_str(), "rb");
      if (!f) return false;
      const bool ok = fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 &&
                      std::fread(buffer.data(), 1, count, f) == count;
      std::fclose(f);
      return ok && sink.write(buffer.data(), count);
    }
    if (route.generatedSize) {
      const std::string bytes = PatternBytes(offset, count);
      return sink.write(bytes.data(), bytes.size());
    }
    return sink.write(route.body.data() + offset, count);
  }

  void Handle(const httplib::Request& req, httplib::Response& res) {
    Record(req);
    // The range is ours to answer; the library's own handling cannot be told
    // to ignore it or to cut the body.
    const_cast<httplib::Request&>(req).ranges.clear();
    const std::string path = LocalPath(req.path);
    const std::shared_ptr<const TestRoute> shared = Find(path);
    if (!shared) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    const TestRoute& route = *shared;
    for (const auto& [k, v] : route.extraHeaders) res.set_header(k, v);
    if (!route.redirectTo.empty()) {
      res.status = 302;
      res.set_header("Location", route.redirectTo);
      return;
    }
    res.set_header("Accept-Ranges", "bytes");
    const bool head = req.method == "HEAD";
    if (head) {
      if (route.headStatus != 200) {
        res.status = route.headStatus;
        return;
      }
    } else {
      int count;
      {
        std::lock_guard lock(mutex);
        count = ++getCounts[path];
      }
      if (count <= route.failFirstGets) {
        res.status = 503;
        res.set_content("busy", "text/plain");
        return;
      }
      if (route.getStatus != 200) {
        res.status = route.getStatus;
        res.set_content("refused", "text/plain");
        return;
      }
    }
    if (req.method == "POST" && route.echoPost) {
      res.status = 200;
      res.set_content(req.body, route.contentType);
      return;
    }

    const uint64_t size = BodySize(route);
    uint64_t first = 0;
    uint64_t last = size == 0 ? 0 : size - 1;
    res.status = 200;
    if (!route.ignoreRange && req.has_header("Range")) {
      const auto range = ParseRange(req.get_header_value("Range"));
      if (!range || range->first >= size) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
      }
      first = route.wrongContentRange ? 0 : range->first;
      if (range->second) last = std::min(*range->second, size - 1);
      res.status = 206;
      res.set_header("Content-Range",
                     "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
    }
    const uint64_t length = size == 0 ? 0 : last - first + 1;

    auto provide = [this, shared, first, length](size_t offset, httplib::DataSink& sink) {
      const TestRoute& route = *shared;
      if (offset >= length) {
        sink.done();
        return true;
      }
      if (route.cutAfter && offset >= *route.cutAfter) return false;  // drops the connection
      if (route.chunkDelayMs > 0) Pause(route.chunkDelayMs);
      if (route.stallAfterMs && offset > 0) Pause(*route.stallAfterMs);
      if (stopping) return false;
      size_t count = static_cast<size_t>(std::min<uint64_t>(route.chunkSize, length - offset));
      if (route.cutAfter) count = static_cast<size_t>(std::min<uint64_t>(count, *route.cutAfter - offset));
      return WriteSlice(route, first + offset, count, sink);
    };

    if (route.noContentLength && !head) {
      res.set_chunked_content_provider(route.contentType, provide);
      return;
    }
    if (route.noContentLength && !route.headLength) {
      res.set_header("Content-Type", route.contentType);
      return;
    }
    const uint64_t announced = head && route.headLength ? *route.headLength : length;
    if (head) {
      // The body of HEAD is never asked for; only the announced length counts.
      res.set_content_provider(static_cast<size_t>(announced), route.contentType,
                               [](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    }
    res.set_content_provider(static_cast<size_t>(length), route.contentType,
                             [provide](size_t offset, size_t, httplib::DataSink& sink) {
                               return provide(offset, sink);
                             });
  }

  void Start() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
    server->Get(R"(.*)", handler);
    server->Post(R"(.*)", handler);
    server->set_keep_alive_timeout(1);
    port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("test server: no port");
    thread = std::thread([this] { server->listen_after_bind(); });
    for (int i = 0; i < 500 && !server->is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
};

TestHttpServer::TestHttpServer() : impl_(std::make_unique<Impl>()) {
  impl_->server = std::make_unique<httplib::Server>();
  impl_->Start();
}

TestHttpServer::TestHttpServer(const TestCertificates& certs) : impl_(std::make_unique<Impl>()) {
  impl_->tls = true;
  impl_->server = std::make_unique<httplib::SSLServer>(certs.serverCert.c_str(), certs.serverKey.c_str());
  if (!impl_->server->is_valid()) throw std::runtime_error("test server: bad certificate");
  impl_->Start();
}

TestHttpServer::~TestHttpServer() { Stop(); }

void TestHttpServer::Stop() {
  if (!impl_->thread.joinable()) return;
  impl_->stopping = true;
  impl_->server->stop();
  impl_->thread.join();
}

void TestHttpServer::Serve(const std::string& path, TestRoute route) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = std::make_shared<const TestRoute>(std::move(route));
  impl_->getCounts.erase(path);
}

void TestHttpServer::ServeText(const std::string& path, std::string body) {
  TestRoute route;
  route.body = std::move(body);
  route.contentType = "text/plain";
  Serve(path, std::move(route));
}

int TestHttpServer::Port() const { return impl_->port; }

std::string TestHttpServer::Url(const std::string& path) const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port) + path;
}

std::vector<RecordedRequest> TestHttpServer::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

size_t TestHttpServer::CountRequests(const std::string& method, const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<size_t>(std::count_if(impl_->requests.begin(), impl_->requests.end(), [&](const auto& r) {
    return r.method == method && r.path == path;
  }));
}

void TestHttpServer::ClearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

}  // namespace emergency::testing
