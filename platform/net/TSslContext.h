#pragma once

#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace net {

// The TLS settings of a client connection: the library's client method with its default versions
// and ciphers, the server's chain verified against the system trust store (a private CA is added
// through the standard SSL_CERT_FILE and SSL_CERT_DIR variables, read when the context is made, or
// through TrustCertificates), and an unexpected end of the stream read as an end of stream. Used
// only on the thread that made it.
class TSslContext {
public:
    // Throws os::Exception when the library refuses the context.
    TSslContext();
    ~TSslContext();
    TSslContext(const TSslContext&) = delete;
    TSslContext& operator=(const TSslContext&) = delete;

    // Accepts the server's certificate without verifying its chain or its name.
    void AcceptAnyCertificate();
    // Trusts the CA certificates of pem (one or more PEM blocks) besides the system's. Throws
    // os::Exception, naming the library's reason, when it holds no certificate or one that does not
    // read (none of them is trusted then).
    void TrustCertificates(const std::string& pem);

    SSL_CTX* Handle() const noexcept { return ctx_; }

private:
    SSL_CTX* ctx_ = nullptr;
};

}  // namespace net
