// OpenSSL's libcrypto, for the application (app/startup/LazyLibrary.h): it is needed by the online
// checks, a Flight Check report and a verify helper that cannot answer.
// The one-call SHA-256 functions are deprecated in OpenSSL 3.0 but still part of its interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <cstdarg>
#include <cstring>

#include "app/startup/LazyLibrary.h"

// Every declaration from here on, OpenSSL's included, stays inside this program.
#pragma GCC visibility push(hidden)
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

// The text and the soname are joined as adjacent string literals, so GW_CRYPTO_SONAME must expand
// to a literal, not to a variable. The lookup gets the bare soname as well, as a separate
// argument.
#define GW_CRYPTO_DESCRIBED "OpenSSL's libcrypto " GW_CRYPTO_SONAME
// The parameter list and the argument list each come in their own parentheses, which keep their
// commas from splitting the macro's arguments: RAND_bytes passes exactly four, the last two being
// (unsigned char* buf, int num) and (buf, num). The names must be repeated in the same order,
// because two swapped arguments of the same type would still compile. A function without
// parameters is written with (void) and ().
#define GW_CRYPTO_FORWARD(result, name, parameters, arguments) \
    GW_LAZY_FORWARD(GW_CRYPTO_SONAME, GW_CRYPTO_DESCRIBED, result, name, parameters, arguments)

extern "C" {

// A libcrypto function the application starts to call needs an entry here, since the program is
// not linked with the library and the name would stay undefined. Each signature must agree with
// the OpenSSL header included above, or the compiler reports a conflicting declaration. Entries
// name real functions, not header macros: BIO_ctrl, for one, is what macros such as BIO_reset
// expand to. The list is sorted by byte value, capitals before small letters, so EVP_aes_256_gcm
// follows the EVP_PKEY functions.
GW_CRYPTO_FORWARD(long, BIO_ctrl, (BIO* bp, int cmd, long larg, void* parg), (bp, cmd, larg, parg))
GW_CRYPTO_FORWARD(int, BIO_free, (BIO* a), (a))
GW_CRYPTO_FORWARD(BIO*, BIO_new, (const BIO_METHOD* type), (type))
GW_CRYPTO_FORWARD(BIO*, BIO_new_mem_buf, (const void* buf, int len), (buf, len))
GW_CRYPTO_FORWARD(const BIO_METHOD*, BIO_s_secmem, (void), ())
GW_CRYPTO_FORWARD(int, CRYPTO_memcmp, (const void* in_a, const void* in_b, size_t len), (in_a, in_b, len))
GW_CRYPTO_FORWARD(void, ERR_clear_error, (void), ())
GW_CRYPTO_FORWARD(int, EVP_CIPHER_CTX_ctrl, (EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr),
                  (ctx, type, arg, ptr))
GW_CRYPTO_FORWARD(void, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX* c), (c))
GW_CRYPTO_FORWARD(EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (void), ())
GW_CRYPTO_FORWARD(int, EVP_DecryptFinal_ex, (EVP_CIPHER_CTX* ctx, unsigned char* outm, int* outl), (ctx, outm, outl))
GW_CRYPTO_FORWARD(int, EVP_DecryptInit_ex2,
                  (EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv,
                   const OSSL_PARAM params[]),
                  (ctx, cipher, key, iv, params))
GW_CRYPTO_FORWARD(int, EVP_DecryptUpdate,
                  (EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
                  (ctx, out, outl, in, inl))
GW_CRYPTO_FORWARD(int, EVP_Digest,
                  (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
                   ENGINE* impl),
                  (data, count, md, size, type, impl))
GW_CRYPTO_FORWARD(int, EVP_DigestFinal_ex, (EVP_MD_CTX* ctx, unsigned char* md, unsigned int* s), (ctx, md, s))
GW_CRYPTO_FORWARD(int, EVP_DigestInit_ex, (EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl), (ctx, type, impl))
GW_CRYPTO_FORWARD(int, EVP_DigestSign,
                  (EVP_MD_CTX* ctx, unsigned char* sigret, size_t* siglen, const unsigned char* tbs, size_t tbslen),
                  (ctx, sigret, siglen, tbs, tbslen))
GW_CRYPTO_FORWARD(int, EVP_DigestSignInit,
                  (EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* pkey),
                  (ctx, pctx, type, e, pkey))
GW_CRYPTO_FORWARD(int, EVP_DigestUpdate, (EVP_MD_CTX* ctx, const void* d, size_t cnt), (ctx, d, cnt))
GW_CRYPTO_FORWARD(int, EVP_DigestVerify,
                  (EVP_MD_CTX* ctx, const unsigned char* sigret, size_t siglen, const unsigned char* tbs,
                   size_t tbslen),
                  (ctx, sigret, siglen, tbs, tbslen))
GW_CRYPTO_FORWARD(int, EVP_DigestVerifyInit,
                  (EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* pkey),
                  (ctx, pctx, type, e, pkey))
GW_CRYPTO_FORWARD(int, EVP_EncryptFinal_ex, (EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl), (ctx, out, outl))
GW_CRYPTO_FORWARD(int, EVP_EncryptInit_ex2,
                  (EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv,
                   const OSSL_PARAM params[]),
                  (ctx, cipher, key, iv, params))
GW_CRYPTO_FORWARD(int, EVP_EncryptUpdate,
                  (EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
                  (ctx, out, outl, in, inl))
GW_CRYPTO_FORWARD(void, EVP_KDF_CTX_free, (EVP_KDF_CTX* ctx), (ctx))
GW_CRYPTO_FORWARD(EVP_KDF_CTX*, EVP_KDF_CTX_new, (EVP_KDF* kdf), (kdf))
GW_CRYPTO_FORWARD(int, EVP_KDF_derive, (EVP_KDF_CTX* ctx, unsigned char* key, size_t keylen, const OSSL_PARAM params[]),
                  (ctx, key, keylen, params))
GW_CRYPTO_FORWARD(EVP_KDF*, EVP_KDF_fetch, (OSSL_LIB_CTX* libctx, const char* algorithm, const char* properties),
                  (libctx, algorithm, properties))
GW_CRYPTO_FORWARD(void, EVP_KDF_free, (EVP_KDF* kdf), (kdf))
GW_CRYPTO_FORWARD(void, EVP_MD_CTX_free, (EVP_MD_CTX* ctx), (ctx))
GW_CRYPTO_FORWARD(EVP_MD_CTX*, EVP_MD_CTX_new, (void), ())
GW_CRYPTO_FORWARD(void, EVP_PKEY_CTX_free, (EVP_PKEY_CTX* ctx), (ctx))
GW_CRYPTO_FORWARD(EVP_PKEY_CTX*, EVP_PKEY_CTX_new, (EVP_PKEY* pkey, ENGINE* e), (pkey, e))
GW_CRYPTO_FORWARD(int, EVP_PKEY_derive, (EVP_PKEY_CTX* ctx, unsigned char* key, size_t* keylen), (ctx, key, keylen))
GW_CRYPTO_FORWARD(int, EVP_PKEY_derive_init, (EVP_PKEY_CTX* ctx), (ctx))
GW_CRYPTO_FORWARD(int, EVP_PKEY_derive_set_peer, (EVP_PKEY_CTX* ctx, EVP_PKEY* peer), (ctx, peer))
GW_CRYPTO_FORWARD(void, EVP_PKEY_free, (EVP_PKEY* pkey), (pkey))
GW_CRYPTO_FORWARD(int, EVP_PKEY_get_id, (const EVP_PKEY* pkey), (pkey))
GW_CRYPTO_FORWARD(int, EVP_PKEY_get_raw_private_key, (const EVP_PKEY* pkey, unsigned char* priv, size_t* len),
                  (pkey, priv, len))
GW_CRYPTO_FORWARD(int, EVP_PKEY_get_raw_public_key, (const EVP_PKEY* pkey, unsigned char* pub, size_t* len),
                  (pkey, pub, len))
GW_CRYPTO_FORWARD(EVP_PKEY*, EVP_PKEY_new_raw_private_key,
                  (int type, ENGINE* e, const unsigned char* priv, size_t len), (type, e, priv, len))
GW_CRYPTO_FORWARD(EVP_PKEY*, EVP_PKEY_new_raw_public_key, (int type, ENGINE* e, const unsigned char* pub, size_t len),
                  (type, e, pub, len))
GW_CRYPTO_FORWARD(const EVP_CIPHER*, EVP_aes_256_gcm, (void), ())
GW_CRYPTO_FORWARD(const EVP_MD*, EVP_sha256, (void), ())
GW_CRYPTO_FORWARD(void, OPENSSL_cleanse, (void* ptr, size_t len), (ptr, len))
GW_CRYPTO_FORWARD(OSSL_PARAM, OSSL_PARAM_construct_end, (void), ())
GW_CRYPTO_FORWARD(OSSL_PARAM, OSSL_PARAM_construct_octet_string, (const char* key, void* buf, size_t bsize),
                  (key, buf, bsize))
GW_CRYPTO_FORWARD(OSSL_PARAM, OSSL_PARAM_construct_utf8_string, (const char* key, char* buf, size_t bsize),
                  (key, buf, bsize))
GW_CRYPTO_FORWARD(EVP_PKEY*, PEM_read_bio_PrivateKey, (BIO* out, EVP_PKEY** x, pem_password_cb* cb, void* u),
                  (out, x, cb, u))
GW_CRYPTO_FORWARD(int, PEM_write_bio_PrivateKey,
                  (BIO* out, const EVP_PKEY* x, const EVP_CIPHER* enc, const unsigned char* kstr, int klen,
                   pem_password_cb* cb, void* u),
                  (out, x, enc, kstr, klen, cb, u))
GW_CRYPTO_FORWARD(int, RAND_bytes, (unsigned char* buf, int num), (buf, num))
GW_CRYPTO_FORWARD(int, SHA256_Final, (unsigned char* md, SHA256_CTX* c), (md, c))
GW_CRYPTO_FORWARD(int, SHA256_Init, (SHA256_CTX* c), (c))
GW_CRYPTO_FORWARD(int, SHA256_Update, (SHA256_CTX* c, const void* data, size_t len), (c, data, len))

// The one variadic function: what follows the type depends on the type ("RSA" a size_t of bits,
// "EC" a curve name, the others nothing), as OpenSSL documents it.
EVP_PKEY* EVP_PKEY_Q_keygen(OSSL_LIB_CTX* libctx, const char* propq, const char* type, ...) {
    // The lookup runs once, at the first call, and the language makes other threads wait until
    // this static is set. Taking the type from the function itself keeps the pointer variadic,
    // which matters because a variadic function may be called differently from an ordinary one.
    // The name in the string is not checked by the compiler and must match by hand. There is no
    // null test, because a function that cannot be found ends the process, as CryptoLibrary.h
    // says.
    static const auto real = reinterpret_cast<decltype(&EVP_PKEY_Q_keygen)>(
        gw::LazyLibrary::symbol(GW_CRYPTO_SONAME, GW_CRYPTO_DESCRIBED, "EVP_PKEY_Q_keygen"));
    std::va_list rest;
    // C++ cannot hand "..." on to another variadic function, so the forwarding macro does not fit
    // here: the extra value has to be taken out with its exact type and passed again.
    va_start(rest, type);
    EVP_PKEY* key = nullptr;
    // The null test comes first because strcmp must not be given a null pointer. A null type falls
    // through to the last branch and is left to the library to judge.
    if (type != nullptr && std::strcmp(type, "RSA") == 0) {
        // The caller must really pass a size_t, as in size_t{2048}. A plain 2048 is an int, and
        // reading it as a size_t is undefined.
        key = real(libctx, propq, type, va_arg(rest, size_t));
    } else if (type != nullptr && std::strcmp(type, "EC") == 0) {
        // The curve name, "P-256" for example, is passed on as the same pointer, not copied, so it
        // must stay valid during the call.
        key = real(libctx, propq, type, va_arg(rest, char*));
    } else {
        // Types such as "X25519" or "ED25519" come without a further value, and reading one that
        // was not passed would be undefined, so rest is left alone. A type that does take a value
        // needs its own branch above, or the library would look for an argument it never got.
        key = real(libctx, propq, type);
    }
    // va_end has to run in the function that called va_start, on every path. That is why the
    // branches store the key instead of returning it directly.
    va_end(rest);
    // Null when the library could not make the key. Otherwise the caller owns it and releases it
    // with EVP_PKEY_free.
    return key;
}

}  // extern "C"

#pragma GCC visibility pop
