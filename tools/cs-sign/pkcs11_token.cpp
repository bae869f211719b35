// SPDX-License-Identifier: Apache-2.0
#include "pkcs11_token.hpp"

#include "errors.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <p11-kit/p11-kit.h>
#include <p11-kit/uri.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <memory>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace cssign {

namespace {

// Key records and signatures the verifier checks are made with keys of up to 2048 bits.
constexpr unsigned kMaxTokenKeyBits = 2048;
// Bounds both a PIN file and the characters taken from the terminal.
constexpr size_t kMaxPinLength = 256;

// Empty means that no module was given on the command line. It is read whenever a URI is resolved,
// so it has to be set before the first key is loaded.
std::string g_module_option;

std::string rv_text(CK_RV rv) { return p11_kit_strerror(rv); }

struct UriFree {
    void operator()(P11KitUri *u) const { p11_kit_uri_free(u); }
};
using UriPtr = std::unique_ptr<P11KitUri, UriFree>;

// The error text leaves out the URI itself, which may carry a PIN in pin-value.
UriPtr parse_uri(const std::string &text) {
    UriPtr uri(p11_kit_uri_new());
    if (!uri) throw std::bad_alloc();
    const int rc = p11_kit_uri_parse(text.c_str(), P11_KIT_URI_FOR_ANY, uri.get());
    if (rc != P11_KIT_URI_OK)
        throw Failure(std::string("not a PKCS#11 URI (RFC 7512): ") + p11_kit_uri_message(rc));
    return uri;
}

// The URI as shown in messages: without its pin-value.
std::string shown_uri(const std::string &text) {
    UriPtr uri = parse_uri(text);
    // A null value removes the attribute, so messages can quote the rest of the URI; a pin-source
    // stays visible, as it only says where the PIN is.
    p11_kit_uri_set_pin_value(uri.get(), nullptr);
    char *out = nullptr;
    if (p11_kit_uri_format(uri.get(), P11_KIT_URI_FOR_ANY, &out) != P11_KIT_URI_OK || out == nullptr)
        return "pkcs11:";
    std::string shown(out);
    std::free(out);
    return shown;
}

// PKCS#11 text fields have a fixed width, are filled with blanks and carry no terminating zero, so
// the length has to be worked out from the padding.
std::string space_padded(const unsigned char *text, size_t size) {
    return std::string(reinterpret_cast<const char *>(text), p11_kit_space_strlen(text, size));
}

// The modules loaded in this run, finalised and released when cs-sign ends.
class Modules {
public:
    static Modules &get() {
        static Modules modules;
        return modules;
    }
    Modules(const Modules &) = delete;
    Modules &operator=(const Modules &) = delete;

    // Before cs-sign exits: a module's own static objects may be gone by the time this one's
    // destructor would run.
    void close() {
        // Finalising calls into the module's code, so it has to come before the release that may
        // unload it.
        for (auto &[path, module] : by_path_) {
            p11_kit_module_finalize(module);
            p11_kit_module_release(module);
        }
        by_path_.clear();
        if (system_ != nullptr) p11_kit_modules_finalize_and_release(system_);
        // Resetting the state makes a second close() harmless and lets a later lookup load the
        // modules again.
        system_ = nullptr;
        system_loaded_ = false;
    }

    // Loads and starts a module at its first use and returns the same function list afterwards, so
    // keys that name the same path share one module.
    CK_FUNCTION_LIST *by_path(const std::string &path) {
        if (auto it = by_path_.find(path); it != by_path_.end()) return it->second;
        // Checked first because errno then gives a precise reason, such as a missing file, where a
        // failed load below cannot.
        if (::access(path.c_str(), R_OK) != 0)
            throw Failure("cannot load the PKCS#11 module '" + path + "': " + std::strerror(errno));
        CK_FUNCTION_LIST *module = p11_kit_module_load(path.c_str(), 0);
        if (module == nullptr)
            throw Failure("cannot load the PKCS#11 module '" + path +
                          "': it is not a PKCS#11 module, or a library it needs is missing");
        if (const CK_RV rv = p11_kit_module_initialize(module); rv != CKR_OK) {
            // The module is not in by_path_ yet, so close() would not release it.
            p11_kit_module_release(module);
            throw Failure("the PKCS#11 module '" + path + "' fails to start: " + rv_text(rv));
        }
        by_path_.emplace(path, module);
        return module;
    }

    std::vector<CK_FUNCTION_LIST *> system() {
        if (!system_loaded_) {
            // Set before the attempt, so a failed load is not repeated; system_ then stays null
            // and each call ends in the failure below.
            system_loaded_ = true;
            system_ = p11_kit_modules_load_and_initialize(0);
        }
        std::vector<CK_FUNCTION_LIST *> all;
        // The array ends with a null entry, and a null array counts as empty.
        for (CK_FUNCTION_LIST **m = system_; m != nullptr && *m != nullptr; ++m) all.push_back(*m);
        if (all.empty())
            throw Failure("no PKCS#11 module: the system configures none, and neither the URI (module-path=, "
                          "module-name=) nor --pkcs11-module names one");
        return all;
    }

    CK_FUNCTION_LIST *by_name(const std::string &name) {
        // Called for its effect: it loads the configured modules and throws when there are none,
        // so system_ is not null in the lookup.
        system();
        CK_FUNCTION_LIST *module = p11_kit_module_for_name(system_, name.c_str());
        if (module == nullptr) throw Failure("no PKCS#11 module named '" + name + "' is configured for the system");
        return module;
    }

private:
    // Stops p11-kit from printing its own messages to standard error; errors are reported through
    // Failure instead.
    Modules() { p11_kit_be_quiet(); }
    std::map<std::string, CK_FUNCTION_LIST *> by_path_;
    CK_FUNCTION_LIST **system_ = nullptr;
    bool system_loaded_ = false;
};

// A path, a name or the option gives exactly one module, even if it holds no matching token. Only
// the last case can give several, and find_token() then searches them all.
std::vector<CK_FUNCTION_LIST *> modules_for(P11KitUri *uri) {
    if (const char *path = p11_kit_uri_get_module_path(uri)) return {Modules::get().by_path(path)};
    if (const char *name = p11_kit_uri_get_module_name(uri)) return {Modules::get().by_name(name)};
    if (!g_module_option.empty()) return {Modules::get().by_path(g_module_option)};
    return Modules::get().system();
}

// A token the URI matches, with the one session cs-sign keeps with it.
struct Token {
    // The slot number and the session handle have a meaning only together with this module.
    CK_FUNCTION_LIST *fl = nullptr;
    CK_SLOT_ID slot = 0;
    std::string label;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    // Also set when the token needs no login, so it means that nothing more has to be done before
    // using private objects.
    bool logged_in = false;
};

// Every token opened in this run, by module and slot: keys on one token share its session and
// its login.
std::map<std::pair<CK_FUNCTION_LIST *, CK_SLOT_ID>, std::shared_ptr<Token>> &open_tokens() {
    static std::map<std::pair<CK_FUNCTION_LIST *, CK_SLOT_ID>, std::shared_ptr<Token>> tokens;
    return tokens;
}

// Searches the tokens of all candidate modules and insists on exactly one match, since picking one
// of several could sign with the wrong key. The session is opened at the first match and reused
// when a later URI leads to the same slot.
std::shared_ptr<Token> find_token(P11KitUri *uri, const std::string &shown) {
    std::vector<std::pair<CK_FUNCTION_LIST *, CK_SLOT_ID>> matches;
    std::vector<std::string> labels;
    std::string seen;
    for (CK_FUNCTION_LIST *fl : modules_for(uri)) {
        CK_INFO info{};
        // A module that fails to answer or does not fit the URI is skipped, so that it does not
        // hide a token in another module.
        if (fl->C_GetInfo(&info) != CKR_OK || p11_kit_uri_match_module_info(uri, &info) != 1) continue;
        CK_ULONG count = 0;
        // The first call asks only for the number of slots and the second fills the list; CK_TRUE
        // limits both to slots with a token in them.
        if (fl->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count == 0) continue;
        std::vector<CK_SLOT_ID> slots(count);
        if (fl->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) continue;
        // The second call reports how many slots it really filled, which can be fewer if a token
        // was pulled out in between.
        slots.resize(count);
        for (CK_SLOT_ID slot : slots) {
            CK_SLOT_INFO slot_info{};
            CK_TOKEN_INFO token{};
            if (fl->C_GetSlotInfo(slot, &slot_info) != CKR_OK || fl->C_GetTokenInfo(slot, &token) != CKR_OK) continue;
            const std::string label = space_padded(token.label, sizeof token.label);
            // A token that has not been initialised holds no keys, so it is neither matched nor
            // listed.
            if ((token.flags & CKF_TOKEN_INITIALIZED) == 0) continue;
            // Labels are collected before the URI is compared, so the failure message can show
            // what is present and not just what matched.
            seen += (seen.empty() ? "" : ", ") + ("'" + label + "'");
            if (p11_kit_uri_match_slot_info(uri, &slot_info) == 1 && p11_kit_uri_match_token_info(uri, &token) == 1) {
                matches.emplace_back(fl, slot);
                labels.push_back(label);
            }
        }
    }
    if (matches.empty())
        throw Failure("no PKCS#11 token matches '" + shown + "' (tokens present: " + (seen.empty() ? "none" : seen) +
                      ")");
    if (matches.size() > 1)
        throw Failure(std::to_string(matches.size()) + " PKCS#11 tokens match '" + shown +
                      "': name one with token= or serial=");
    // The lookup creates an empty entry for a new slot. If opening the session throws, the entry
    // stays empty and the next call tries again.
    auto &slot = open_tokens()[matches[0]];
    if (!slot) {
        auto token = std::make_shared<Token>();
        token->fl = matches[0].first;
        token->slot = matches[0].second;
        token->label = labels[0];
        // The session is read-write because generate_token_key() stores its new key pair through
        // it; searching and signing use the same session.
        if (const CK_RV rv = token->fl->C_OpenSession(token->slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr,
                                                      nullptr, &token->session);
            rv != CKR_OK)
            throw Failure("cannot open a session with token '" + token->label + "': " + rv_text(rv));
        slot = token;
    }
    return slot;
}

// The PIN: the URI's pin-value (with a warning), else the file of its pin-source, else
// CS_SIGN_PKCS11_PIN, else asked for on the terminal with echo off.
std::string obtain_pin(P11KitUri *uri, const Token &token) {
    // A null pointer means absent, whereas an empty pin-value is present and is returned as an
    // empty PIN.
    if (const char *value = p11_kit_uri_get_pin_value(uri)) {
        std::cerr << "cs-sign: warning: the PIN given with pin-value= shows in the process list; "
                     "use pin-source= or CS_SIGN_PKCS11_PIN\n";
        return value;
    }
    if (const char *source = p11_kit_uri_get_pin_source(uri)) {
        std::string path = source;
        if (path.starts_with("file://"))
            path.erase(0, 7);
        else if (path.starts_with("file:"))
            path.erase(0, 5);
        Bytes bytes = read_file(path, kMaxPinLength);
        std::string pin(bytes.begin(), bytes.end());
        // The PIN has been copied into the string by now, so the read buffer is wiped; login()
        // wipes the string after use. The line ends that editors leave at the end of a file are
        // dropped below.
        OPENSSL_cleanse(bytes.data(), bytes.size());
        while (!pin.empty() && (pin.back() == '\n' || pin.back() == '\r')) pin.pop_back();
        return pin;
    }
    // A variable that is set but empty counts as given, so the terminal is not asked.
    if (const char *env = std::getenv("CS_SIGN_PKCS11_PIN")) return env;
    // The controlling terminal is opened directly, so the question works even when standard input
    // or output is redirected.
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0)
        throw Failure("token '" + token.label +
                      "' needs a PIN and there is no terminal to ask on: give pin-source= in the URI or set "
                      "CS_SIGN_PKCS11_PIN");
    termios saved{};
    // If the settings cannot be read, echo is left alone and nothing is put back later, as there
    // would be no saved state to restore.
    const bool restore = ::tcgetattr(tty, &saved) == 0;
    if (restore) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(tty, TCSANOW, &quiet);
    }
    const std::string prompt = "PIN for token '" + token.label + "': ";
    // A failed write of the prompt does not stop the input. Reading goes byte by byte and ends at
    // a newline, at the end of input, on an error or at the length limit.
    ssize_t ignored = ::write(tty, prompt.data(), prompt.size());
    std::string pin;
    char c = 0;
    while (pin.size() < kMaxPinLength && ::read(tty, &c, 1) == 1 && c != '\n') pin.push_back(c);
    if (restore) ::tcsetattr(tty, TCSANOW, &saved);
    // The newline typed by the user was not echoed, so one is written to keep later output off the
    // prompt's line.
    ignored = ::write(tty, "\n", 1);
    (void)ignored;
    ::close(tty);
    if (!pin.empty() && pin.back() == '\r') pin.pop_back();
    return pin;
}

// Logs in to a token at most once per run and sorts the result into success, a wrong PIN with its
// remaining-tries warning, a locked PIN and everything else.
void login(Token &token, P11KitUri *uri) {
    // Tokens are shared between keys, so a command with two keys on one token asks for the PIN
    // once.
    if (token.logged_in) return;
    CK_TOKEN_INFO info{};
    if (const CK_RV rv = token.fl->C_GetTokenInfo(token.slot, &info); rv != CKR_OK)
        throw Failure("cannot read token '" + token.label + "': " + rv_text(rv));
    if ((info.flags & CKF_LOGIN_REQUIRED) == 0) {
        token.logged_in = true;
        return;
    }
    // Tested before obtain_pin(), so nobody is asked for a PIN that cannot work.
    if ((info.flags & CKF_USER_PIN_LOCKED) != 0) throw Failure("the PIN of token '" + token.label + "' is locked");
    CK_RV rv = CKR_OK;
    if ((info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0) {
        // With a protected path the PIN is entered on the device itself, and PKCS#11 wants a null
        // PIN of length 0 here.
        rv = token.fl->C_Login(token.session, CKU_USER, nullptr, 0);
    } else {
        std::string pin = obtain_pin(uri, token);
        rv = token.fl->C_Login(token.session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()),
                               static_cast<CK_ULONG>(pin.size()));
        // Wiped before the result is looked at, so that the throws below cannot skip it.
        OPENSSL_cleanse(pin.data(), pin.size());
    }
    // Login in PKCS#11 belongs to the application and the token, not to one session, so a login
    // that already exists is as good as a new one.
    if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) {
        token.logged_in = true;
        return;
    }
    if (rv == CKR_PIN_INCORRECT || rv == CKR_PIN_LEN_RANGE) {
        std::string warning;
        // The flags are read again because the failed attempt may have changed them. The gravest
        // state is tested first, and if the reading fails the message simply has no warning.
        if (token.fl->C_GetTokenInfo(token.slot, &info) == CKR_OK) {
            if ((info.flags & CKF_USER_PIN_LOCKED) != 0)
                warning = " (the token has now locked the PIN)";
            else if ((info.flags & CKF_USER_PIN_FINAL_TRY) != 0)
                warning = " (the token warns: one more wrong PIN locks it)";
            else if ((info.flags & CKF_USER_PIN_COUNT_LOW) != 0)
                warning = " (the token warns: few tries are left before it locks the PIN)";
        }
        throw Failure("wrong PIN for token '" + token.label + "'" + warning);
    }
    if (rv == CKR_PIN_LOCKED) throw Failure("the PIN of token '" + token.label + "' is locked");
    throw Failure("cannot log in to token '" + token.label + "': " + rv_text(rv));
}

// Reads one attribute of any length in two calls: with a null buffer the token reports the size,
// then it fills a buffer of that size. The name in `what` serves only the error message.
Bytes attribute(const Token &token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, const char *what) {
    CK_ATTRIBUTE a{type, nullptr, 0};
    CK_RV rv = token.fl->C_GetAttributeValue(token.session, object, &a, 1);
    // This length marks an attribute the token does not have or will not reveal; used as a size,
    // it would ask for an enormous buffer.
    if (rv == CKR_OK && a.ulValueLen != CK_UNAVAILABLE_INFORMATION) {
        Bytes value(a.ulValueLen);
        a.pValue = value.data();
        rv = token.fl->C_GetAttributeValue(token.session, object, &a, 1);
        if (rv == CKR_OK) {
            // The value may turn out shorter than first announced, so the buffer is cut to the
            // reported length.
            value.resize(a.ulValueLen);
            return value;
        }
    }
    throw Failure(std::string("cannot read the ") + what + " of a key in token '" + token.label + "': " + rv_text(rv));
}

CK_ULONG ulong_attribute(const Token &token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, const char *what) {
    const Bytes value = attribute(token, object, type, what);
    CK_ULONG out = 0;
    // The size has to be exactly that of CK_ULONG, so that the copy fills the whole number and
    // reads nothing beyond the value.
    if (value.size() != sizeof out) throw Failure(std::string("the token gives a malformed ") + what);
    std::memcpy(&out, value.data(), sizeof out);
    return out;
}

// The objects of class `cls` whose attributes match the URI's.
std::vector<CK_OBJECT_HANDLE> find_objects(const Token &token, P11KitUri *uri, CK_OBJECT_CLASS cls) {
    CK_ULONG count = 0;
    // The attributes belong to the URI object; the copies in `wanted` still point into it, so the
    // URI has to outlive the search.
    CK_ATTRIBUTE_PTR attrs = p11_kit_uri_get_attributes(uri, &count);
    std::vector<CK_ATTRIBUTE> wanted;
    for (CK_ULONG i = 0; i < count; ++i)
        if (attrs[i].type != CKA_CLASS) wanted.push_back(attrs[i]);
    // The URI's own class was left out above and `cls` takes its place. That lets a URI with
    // type=private also find the public key with the same label or id.
    wanted.push_back({CKA_CLASS, &cls, sizeof cls});
    if (const CK_RV rv = token.fl->C_FindObjectsInit(token.session, wanted.data(), static_cast<CK_ULONG>(wanted.size()));
        rv != CKR_OK)
        throw Failure("cannot search token '" + token.label + "': " + rv_text(rv));
    std::vector<CK_OBJECT_HANDLE> found;
    CK_OBJECT_HANDLE batch[16];
    CK_ULONG n = 0;
    // Reads 16 handles at a time and starts no further batch once 64 are held. Callers only tell
    // none, one and several apart, so the cut does not change their answer; an error ends the loop
    // like an exhausted search.
    while (found.size() < 64 && token.fl->C_FindObjects(token.session, batch, 16, &n) == CKR_OK && n > 0)
        found.insert(found.end(), batch, batch + n);
    // A session can run only one search at a time, so this one has to be ended before the next
    // find_objects() on the same token.
    token.fl->C_FindObjectsFinal(token.session);
    return found;
}

const char *class_name(CK_OBJECT_CLASS cls) {
    switch (cls) {
    case CKO_PRIVATE_KEY: return "private key";
    case CKO_PUBLIC_KEY: return "public key";
    case CKO_CERTIFICATE: return "certificate";
    default: return "object";
    }
}

std::string key_type_name(CK_KEY_TYPE type) {
    switch (type) {
    case CKK_RSA: return "an RSA";
    case CKK_EC: return "an EC";
    case CKK_DSA: return "a DSA";
    case CKK_EC_EDWARDS: return "an EdDSA";
    default: return "a non-RSA (type " + std::to_string(type) + ")";
    }
}

// The one object of class `cls` the URI names; nullopt when there is none and `optional` holds.
std::optional<CK_OBJECT_HANDLE> one_object(const Token &token, P11KitUri *uri, CK_OBJECT_CLASS cls,
                                           const std::string &shown, bool optional) {
    // Several matches are an error even when `optional` is set; that flag only excuses finding
    // none. With it unset the result always holds a value, which is why callers dereference it
    // directly.
    const auto found = find_objects(token, uri, cls);
    if (found.size() > 1)
        throw Failure(std::to_string(found.size()) + " " + class_name(cls) + " objects in token '" + token.label +
                      "' match '" + shown + "': make the URI name one (object= and id=)");
    if (found.empty()) {
        if (optional) return std::nullopt;
        throw Failure(std::string("no ") + class_name(cls) + " object in token '" + token.label + "' matches '" +
                      shown + "'");
    }
    return found[0];
}

// Runs before the modulus is read, so an EC key is named as such and does not end in a failure
// over a missing RSA attribute.
void check_rsa(const Token &token, CK_OBJECT_HANDLE object, const std::string &shown) {
    const CK_KEY_TYPE type = ulong_attribute(token, object, CKA_KEY_TYPE, "key type");
    if (type != CKK_RSA)
        throw Failure("'" + shown + "' is " + key_type_name(type) + " key in token '" + token.label +
                      "': cs-sign signs with RSA keys");
}

RsaKey checked_key(const Bytes &modulus, const Bytes &exponent, const std::string &shown, const std::string &stem) {
    RsaKey key = RsaKey::from_components(modulus, exponent, shown, stem);
    // The limit itself is allowed: a 2048-bit key passes and a 3072-bit key is refused, before it
    // can make a signature.
    if (key.bits() > kMaxTokenKeyBits)
        throw Failure("'" + shown + "' is a " + std::to_string(key.bits()) +
                      "-bit RSA key: the verifier checks keys of up to 2048 bits");
    return key;
}

RsaKey key_of_object(const Token &token, CK_OBJECT_HANDLE object, const std::string &shown, const std::string &stem) {
    check_rsa(token, object, shown);
    return checked_key(attribute(token, object, CKA_MODULUS, "modulus"),
                       attribute(token, object, CKA_PUBLIC_EXPONENT, "public exponent"), shown, stem);
}

RsaKey key_of_certificate(const Token &token, CK_OBJECT_HANDLE object, const std::string &shown,
                          const std::string &stem) {
    // For an X.509 certificate object this attribute holds the DER encoding.
    const Bytes der = attribute(token, object, CKA_VALUE, "certificate");
    // d2i_X509 moves the pointer it is given past the data it reads, so it gets a separate one.
    const unsigned char *p = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
    // The key is borrowed from the certificate: it is not freed here and is valid only while
    // `cert` lives.
    const EVP_PKEY *pub = cert ? X509_get0_pubkey(cert.get()) : nullptr;
    if (pub == nullptr || EVP_PKEY_get_base_id(pub) != EVP_PKEY_RSA)
        throw Failure("the certificate '" + shown + "' holds no RSA public key");
    auto component = [&](const char *name) {
        // Starting from null makes OpenSSL allocate the number, which this lambda then has to
        // free.
        BIGNUM *bn = nullptr;
        if (EVP_PKEY_get_bn_param(pub, name, &bn) != 1) throw Failure("cannot read the certificate '" + shown + "'");
        // The result is big-endian with no leading zero bytes, so an exponent of 65537 becomes the
        // three bytes 01 00 01.
        Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
        BN_bn2bin(bn, out.data());
        BN_free(bn);
        return out;
    };
    return checked_key(component(OSSL_PKEY_PARAM_RSA_N), component(OSSL_PKEY_PARAM_RSA_E), shown, stem);
}

// Attribute values carry no terminating zero, so the length comes from the attribute; a URI
// without object= gives an empty label.
std::string label_of(P11KitUri *uri) {
    CK_ATTRIBUTE_PTR label = p11_kit_uri_get_attribute(uri, CKA_LABEL);
    if (label == nullptr || label->pValue == nullptr) return {};
    return std::string(static_cast<const char *>(label->pValue), label->ulValueLen);
}

// Signs with the private key object the URI names, found (and the token logged in to) when
// first needed.
class TokenSigner : public ExternalSigner {
public:
    // Parses the text again to own a URI that outlives the caller's. It takes the full text and
    // not the shown form, so a pin-value is still there when login() needs it.
    TokenSigner(const std::string &uri, std::shared_ptr<Token> token, size_t size)
        : uri_(parse_uri(uri)), shown_(shown_uri(uri)), token_(std::move(token)), size_(size) {}

    void ready() override {
        // Calls after the first success return at once. key_ is set last, so a failed attempt
        // leaves it invalid and the next call starts over.
        if (key_ != CK_INVALID_HANDLE) return;
        // Private objects are visible only after login, so the search below would find nothing if
        // it came first.
        login(*token_, uri_.get());
        const CK_OBJECT_HANDLE key = *one_object(*token_, uri_.get(), CKO_PRIVATE_KEY, shown_, false);
        check_rsa(*token_, key, shown_);
        // Asked now, so a token without the mechanism is reported before anything is signed.
        CK_MECHANISM_INFO info{};
        const CK_RV rv = token_->fl->C_GetMechanismInfo(token_->slot, CKM_RSA_PKCS, &info);
        if (rv != CKR_OK || (info.flags & CKF_SIGN) == 0)
            throw Failure("token '" + token_->label +
                          "' lacks the RSA PKCS #1 v1.5 signing mechanism (CKM_RSA_PKCS) cs-sign signs with");
        key_ = key;
    }

    Bytes sign(const Bytes &payload) override {
        // Covers callers that did not prepare the key; otherwise it costs one comparison.
        ready();
        // This mechanism adds the PKCS #1 v1.5 padding but neither hashes nor builds a DigestInfo,
        // so the payload has to arrive in the exact form that goes into the padding.
        CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
        CK_RV rv = token_->fl->C_SignInit(token_->session, &mechanism, key_);
        Bytes sig(size_);
        CK_ULONG len = static_cast<CK_ULONG>(sig.size());
        // C_Sign takes a pointer to non-const data, so it is given a copy.
        Bytes input = payload;
        if (rv == CKR_OK)
            rv = token_->fl->C_Sign(token_->session, input.data(), static_cast<CK_ULONG>(input.size()), sig.data(), &len);
        if (rv != CKR_OK)
            throw Failure("token '" + token_->label + "' failed to sign with '" + shown_ + "': " + rv_text(rv));
        if (len > sig.size()) throw Failure("token '" + token_->label + "' returned an over-long signature");
        sig.resize(len);
        // A signature is a big-endian number of fixed width. If a token drops a leading zero and
        // returns 255 bytes for a 2048-bit key, one zero byte goes in front, which keeps both the
        // value and the 256-byte length.
        if (sig.size() < size_) sig.insert(sig.begin(), size_ - sig.size(), 0);
        return sig;
    }

private:
    UriPtr uri_;
    std::string shown_;
    std::shared_ptr<Token> token_;
    size_t size_;
    CK_OBJECT_HANDLE key_ = CK_INVALID_HANDLE;
};

} // namespace

bool is_pkcs11_uri(const std::string &text) { return text.starts_with("pkcs11:"); }

void close_pkcs11() {
    // The tokens point into the modules, so they are dropped first. A key that is still alive must
    // not sign after this, because its function list has been released.
    open_tokens().clear();
    Modules::get().close();
}

void set_pkcs11_module(const std::string &path) { g_module_option = path; }

// Loads the public half of the key a URI names and, for a private key, attaches a signer that
// works on the token. The private value itself is never read.
RsaKey load_token_key(const std::string &text) {
    UriPtr uri = parse_uri(text);
    const std::string shown = shown_uri(text);
    std::shared_ptr<Token> token = find_token(uri.get(), shown);
    const std::string stem = label_of(uri.get());
    // Stays empty when the URI has no type=, and the key is then treated as a private key.
    std::optional<CK_OBJECT_CLASS> cls;
    if (CK_ATTRIBUTE_PTR c = p11_kit_uri_get_attribute(uri.get(), CKA_CLASS);
        c != nullptr && c->ulValueLen == sizeof(CK_OBJECT_CLASS)) {
        CK_OBJECT_CLASS value = 0;
        std::memcpy(&value, c->pValue, sizeof value);
        cls = value;
    }
    // Keys from a public key object or a certificate are returned without a token signer and
    // without a login.
    if (cls == CKO_PUBLIC_KEY)
        return key_of_object(*token, *one_object(*token, uri.get(), CKO_PUBLIC_KEY, shown, false), shown, stem);
    if (cls == CKO_CERTIFICATE)
        return key_of_certificate(*token, *one_object(*token, uri.get(), CKO_CERTIFICATE, shown, false), shown, stem);
    if (cls && cls != CKO_PRIVATE_KEY) throw Failure("'" + shown + "' names no key: give type=private, public or cert");
    // A private key: its public half from the one public key object beside it, else from the
    // private key object itself (after logging in), which must then be the only one.
    std::optional<RsaKey> key;
    // Reading the public key object first puts off the login, and with it the PIN question, until
    // a signature is needed. With none or several of them the private key object decides.
    if (const auto pub = find_objects(*token, uri.get(), CKO_PUBLIC_KEY); pub.size() == 1) {
        key = key_of_object(*token, pub[0], shown, stem);
    } else {
        login(*token, uri.get());
        key = key_of_object(*token, *one_object(*token, uri.get(), CKO_PRIVATE_KEY, shown, false), shown, stem);
    }
    // The signer shares the token, and so its session and login, with other keys on it. The key's
    // size in bytes fixes the length of each signature.
    key->set_external(std::make_shared<TokenSigner>(text, token, key->size_bytes()));
    return std::move(*key);
}

// Creates a key pair that stays on the token and returns its public half, with no signer attached;
// load_token_key() with the same URI gives a key that can sign.
RsaKey generate_token_key(const std::string &text, unsigned bits, uint64_t exponent) {
    UriPtr uri = parse_uri(text);
    const std::string shown = shown_uri(text);
    const std::string label = label_of(uri.get());
    // Checked before the token is searched for or a PIN is asked.
    if (label.empty()) throw UsageError("the URI of a new key names it with object=LABEL");
    std::shared_ptr<Token> token = find_token(uri.get(), shown);
    // Needed before the search below as well as for the generation: without a login an existing
    // private key would stay hidden and the label would look free.
    login(*token, uri.get());
    // Certificates count too, since load_token_key() could otherwise find an unrelated one under
    // the new key's label.
    for (CK_OBJECT_CLASS cls : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY, CKO_CERTIFICATE})
        if (!find_objects(*token, uri.get(), cls).empty())
            throw Failure("token '" + token->label + "' already holds a " + class_name(cls) + " labelled '" + label +
                          "': choose another object= label");
    CK_MECHANISM_INFO info{};
    if (token->fl->C_GetMechanismInfo(token->slot, CKM_RSA_PKCS_KEY_PAIR_GEN, &info) != CKR_OK ||
        (info.flags & CKF_GENERATE_KEY_PAIR) == 0)
        throw Failure("token '" + token->label + "' cannot generate RSA key pairs (CKM_RSA_PKCS_KEY_PAIR_GEN)");
    // Both halves get the same id, which is how PKCS#11 programs pair them. One given with id= is
    // used as it is, otherwise 16 random bytes are drawn.
    Bytes id;
    if (CK_ATTRIBUTE_PTR a = p11_kit_uri_get_attribute(uri.get(), CKA_ID); a != nullptr && a->pValue != nullptr) {
        const auto *p = static_cast<const uint8_t *>(a->pValue);
        id.assign(p, p + a->ulValueLen);
    } else {
        id.resize(16);
        if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1) throw Failure("no random bytes for the key id");
    }
    Bytes exp;
    // Builds the shortest big-endian form: leading zero bytes are skipped, later ones kept. For
    // 65537 the shifts 56 to 24 add nothing, then 16, 8 and 0 give 01, 00 and 01.
    for (int shift = 56; shift >= 0; shift -= 8)
        if (!exp.empty() || ((exponent >> shift) & 0xFF) != 0) exp.push_back(static_cast<uint8_t>(exponent >> shift));
    // The attribute tables hold pointers to these variables, not copies, so they have to stay
    // alive and unchanged until C_GenerateKeyPair returns.
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_ULONG modulus_bits = bits;
    CK_OBJECT_CLASS pub_class = CKO_PUBLIC_KEY, priv_class = CKO_PRIVATE_KEY;
    CK_KEY_TYPE rsa = CKK_RSA;
    std::string label_copy = label;
    // CKA_TOKEN keeps the object on the token after the session ends, and CKA_PRIVATE false leaves
    // it readable without a login, which load_token_key() uses to put off the PIN question.
    CK_ATTRIBUTE pub[] = {
        {CKA_CLASS, &pub_class, sizeof pub_class},
        {CKA_KEY_TYPE, &rsa, sizeof rsa},
        {CKA_TOKEN, &yes, sizeof yes},
        {CKA_PRIVATE, &no, sizeof no},
        {CKA_VERIFY, &yes, sizeof yes},
        {CKA_MODULUS_BITS, &modulus_bits, sizeof modulus_bits},
        {CKA_PUBLIC_EXPONENT, exp.data(), exp.size()},
        {CKA_LABEL, label_copy.data(), label_copy.size()},
        {CKA_ID, id.data(), id.size()},
    };
    // Sensitive and not extractable together keep the private value inside the token. The modulus
    // stays readable, which is enough for key_of_object(). The key may sign but not decrypt.
    CK_ATTRIBUTE priv[] = {
        {CKA_CLASS, &priv_class, sizeof priv_class},
        {CKA_KEY_TYPE, &rsa, sizeof rsa},
        {CKA_TOKEN, &yes, sizeof yes},
        {CKA_PRIVATE, &yes, sizeof yes},
        {CKA_SENSITIVE, &yes, sizeof yes},
        {CKA_EXTRACTABLE, &no, sizeof no},
        {CKA_SIGN, &yes, sizeof yes},
        {CKA_DECRYPT, &no, sizeof no},
        {CKA_LABEL, label_copy.data(), label_copy.size()},
        {CKA_ID, id.data(), id.size()},
    };
    CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE pub_key = CK_INVALID_HANDLE, priv_key = CK_INVALID_HANDLE;
    if (const CK_RV rv = token->fl->C_GenerateKeyPair(token->session, &mechanism, pub, std::size(pub), priv,
                                                      std::size(priv), &pub_key, &priv_key);
        rv != CKR_OK)
        throw Failure("token '" + token->label + "' failed to generate the key pair: " + rv_text(rv));
    // Reading the key back from the token yields the modulus it generated and passes it through
    // the same type and size checks as a loaded key.
    return key_of_object(*token, pub_key, shown, label);
}

} // namespace cssign
