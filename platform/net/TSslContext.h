#pragma once

typedef struct ssl_ctx_st SSL_CTX;

namespace net {

// The TLS settings of a client connection: the library's client method with its default versions
// and ciphers, the server's chain verified against the system trust store (a private CA is added
// through the standard SSL_CERT_FILE and SSL_CERT_DIR variables, read when the context is made),
// and an unexpected end of the stream read as an end of stream. Used only on the thread that
// made it.
class TSslContext {
public:
    // Throws os::Exception when the library refuses the context.
    TSslContext();
    ~TSslContext();
    TSslContext(const TSslContext&) = delete;
    TSslContext& operator=(const TSslContext&) = delete;

    SSL_CTX* Handle() const noexcept { return ctx_; }

private:
    SSL_CTX* ctx_ = nullptr;
};

}  // namespace net
