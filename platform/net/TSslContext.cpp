#include "net/TSslContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "os/Exception.h"

namespace net {

TSslContext::TSslContext() {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) {
        ERR_clear_error();
        throw os::Exception("Could not create a TLS context.");
    }
    // The system's trust store, or the one SSL_CERT_FILE / SSL_CERT_DIR name.
    SSL_CTX_set_default_verify_paths(ctx_);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    ERR_clear_error();
}

TSslContext::~TSslContext() {
    SSL_CTX_free(ctx_);
}

}  // namespace net
