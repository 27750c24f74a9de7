/*
 * Wraps one library context for TLS clients. The constructor sets peer verification against the
 * default trust store, clean handling of a missing close, and partial writes. TrustCertificates
 * parses a PEM text into a list first and adds every certificate to the context's store only once
 * all have parsed, so a bad file changes nothing. Library errors are turned into exception text
 * through LibraryReason, and the error queue is left empty afterwards.
 */
#include "net/TSslContext.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>
#include <vector>

#include "os/Exception.h"

namespace net {

namespace {

// The library's text for the first error it queued, or fallback; empties its queue.
std::string LibraryReason(const char* fallback) {
    const unsigned long first = ERR_peek_error();
    // The oldest queued error is the one closest to the cause.
    const char* reason = first ? ERR_reason_error_string(first) : nullptr;
    std::string text = reason ? reason : fallback;
    ERR_clear_error();
    return text;
}

}  // namespace

TSslContext::TSslContext() {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) {
        ERR_clear_error();
        throw os::Exception("Could not create a TLS context.");
    }
    // The system's trust store, or the one SSL_CERT_FILE / SSL_CERT_DIR name.
    SSL_CTX_set_default_verify_paths(ctx_);
    // With no callback, a chain that fails verification makes the handshake fail.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    // A peer that closes without close_notify reads as an end of stream, not an error.
    SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // A write may complete partly, and after a would-block it may be retried from a buffer at
    // another address.
    SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Default verify paths may queue errors when no store is found; they are dropped so they do
    // not show up in a later reason.
    ERR_clear_error();
}

TSslContext::~TSslContext() {
    SSL_CTX_free(ctx_);
}

void TSslContext::AcceptAnyCertificate() {
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
}

void TSslContext::TrustCertificates(const std::string& pem) {
    // The memory buffer call takes an int length.
    if (pem.size() > static_cast<std::size_t>(INT_MAX))
        throw os::Exception("The certificate file is too large.");
    ERR_clear_error();
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                 &BIO_free);
    if (!in) throw os::Exception("Could not read the certificates: " + LibraryReason("out of memory"));
    // Every certificate is read before any is trusted, so that a file that fails part-way adds none.
    std::vector<std::unique_ptr<X509, decltype(&X509_free)>> certificates;
    for (;;) {
        X509* certificate = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr);
        if (!certificate) break;
        certificates.emplace_back(certificate, &X509_free);
    }
    // Reading stops at the first block that does not parse. "No start line" only means the text
    // has no more certificates.
    const unsigned long last = ERR_peek_last_error();
    if (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE) {
        ERR_clear_error();  // the end of the text
    }
    if (ERR_peek_error() != 0) throw os::Exception("Could not read the certificates: " + LibraryReason(""));
    if (certificates.empty()) throw os::Exception("The file holds no PEM certificate.");
    X509_STORE* store = SSL_CTX_get_cert_store(ctx_);
    for (const auto& certificate : certificates) {
        if (X509_STORE_add_cert(store, certificate.get()) != 1) {
            const unsigned long e = ERR_peek_last_error();
            // A certificate already in the store counts as trusted, so the same file can be added
            // twice.
            if (ERR_GET_REASON(e) != X509_R_CERT_ALREADY_IN_HASH_TABLE) {
                throw os::Exception("Could not trust the certificates: " + LibraryReason(""));
            }
        }
        ERR_clear_error();
    }
}

}  // namespace net
