/*
 * Deciphers configured texts and encrypted blocks, and writes encrypted filter files. Short
 * secrets are RSA-OAEP blocks opened with private keys from the configuration. One such block
 * holds the key material M, from which the AES key and the IV for stream data are cut. Writing
 * runs XML through gzip, AES in OFB mode and Base64; reading a stream runs the same chain
 * backwards. Hidden strings share one cached key and random pool under a mutex, while M is
 * unwrapped again on each use.
 */
#include "utils/crypto/Encryption.h"

#include "utils/config/AppConfiguration.h"

#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/gzip.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <memory>
#include <mutex>
#include <optional>

namespace ovrin::encryption
{
namespace
{
// Serves as both the AES-128 key length and the IV length, which equals the AES block size.
constexpr size_t aesKeyBytes = 16;
constexpr const char* filterFilePrefix = ":1:";

log4cplus::Logger logger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("velumo.encryption"));
}

std::string base64Decode(const std::string& text)
{
    std::string decoded;
    // Passing true pumps the whole input during construction, so the result is complete on the
    // next line. Each filter owns the one attached to it, hence the bare new expressions.
    CryptoPP::StringSource source(text, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(decoded)));
    return decoded;
}

CryptoPP::RSA::PrivateKey loadPrivateKey(const std::string& keyBase64)
{
    const auto der = base64Decode(keyBase64);
    CryptoPP::StringSource source(der, true);
    CryptoPP::RSA::PrivateKey key;
    // Expects the DER form of a PKCS#8 private key and throws a CryptoPP exception on anything
    // else, which callers must catch.
    key.Load(source);
    return key;
}

std::string oaepDecrypt(const CryptoPP::RSA::PrivateKey& key, const std::string& cipher,
                        CryptoPP::RandomNumberGenerator& random)
{
    CryptoPP::RSAES_OAEP_SHA_Decryptor decryptor(key);
    std::string plain;
    // Throws when the block length or the OAEP padding does not fit the key, so a wrong key shows
    // up as an exception and not as garbage text.
    CryptoPP::StringSource source(
        cipher, true, new CryptoPP::PK_DecryptorFilter(random, decryptor, new CryptoPP::StringSink(plain)));
    return plain;
}

/** The hidden-string key, loaded once, and the process-wide random pool its decryptions use.
    The pool is not safe for concurrent use, so every use holds the mutex. */
struct HiddenStringDecryptor
{
    std::mutex mutex;
    std::optional<CryptoPP::RSA::PrivateKey> key;
    std::unique_ptr<CryptoPP::AutoSeededRandomPool> randomPool;

    // Call with the mutex held. A failed load leaves the key unset, so the next call asks the
    // configuration again.
    bool ensureKey()
    {
        if (key.has_value())
            return true;
        const auto keyText = AppConfiguration::get(hiddenStringKeyName).toStdString();
        if (keyText.empty())
        {
            LOG4CPLUS_ERROR(logger(), "No " << hiddenStringKeyName << " in the configuration "
                                            << AppConfiguration::getFile().getFullPathName().toStdString());
            return false;
        }
        try
        {
            key = loadPrivateKey(keyText);
        }
        catch (const CryptoPP::Exception& e)
        {
            LOG4CPLUS_ERROR(logger(), "The configured " << hiddenStringKeyName
                                                        << " is not a PKCS#8 RSA key: " << e.what());
            return false;
        }
        // The enciphered texts are 64-byte blocks, so this key has a 512-bit modulus by format.
        if (key->GetModulus().BitCount() < 1024)
            LOG4CPLUS_WARN(logger(), "The hidden-string key has a "
                                         << key->GetModulus().BitCount()
                                         << "-bit modulus; it protects nothing of value");
        randomPool = std::make_unique<CryptoPP::AutoSeededRandomPool>(false, 32);
        return true;
    }
};

HiddenStringDecryptor& hiddenStringDecryptor()
{
    // Built on first use; the language guarantees a single construction even when threads race
    // here.
    static HiddenStringDecryptor decryptor;
    return decryptor;
}

/** Unwraps the stream key material M with the configured key. Empty on failure. */
std::string unwrapKeyMaterial()
{
    std::string material;
    if (!rsaDecryptBase64(AppConfiguration::get(keyMaterialKeyName).toStdString(),
                          AppConfiguration::get(keyMaterialName).toStdString(), material))
    {
        LOG4CPLUS_ERROR(logger(), "The stream key material cannot be unwrapped; check "
                                      << keyMaterialKeyName << " and " << keyMaterialName);
        return {};
    }
    // Key (first 16 bytes) and IV (16 bytes from the middle) must both lie inside M.
    if (material.size() < 2 * aesKeyBytes)
    {
        LOG4CPLUS_ERROR(logger(), "The stream key material is " << material.size() << " bytes, too short");
        return {};
    }
    return material;
}

/** The IV is the same for every file: the audio-processor program that reads filter files expects
    exactly this one, so it cannot vary per file. */
std::string ivOf(const std::string& material)
{
    // For 64 bytes of M the IV is bytes 32 to 47; for the minimum of 32 it is bytes 16 to 31. The
    // size check in unwrapKeyMaterial keeps it inside M and clear of the key in bytes 0 to 15.
    return material.substr(material.size() / 2, aesKeyBytes);
}

/** The AES key from a key text read as hexadecimal pairs in JUCE's manner. Empty when the text
    holds no digit at all; nullopt when it holds fewer than 16 bytes. */
std::optional<std::string> keyFromText(const juce::String& keyText)
{
    juce::MemoryBlock bytes;
    bytes.loadFromHexString(keyText);
    // An empty result is not an error: encryptStream then takes the key from M.
    if (bytes.getSize() == 0)
        return std::string();
    if (bytes.getSize() < aesKeyBytes)
        return std::nullopt;
    // 32 hexadecimal digits give exactly 16 bytes; bytes beyond those are ignored.
    return std::string(static_cast<const char*>(bytes.getData()), aesKeyBytes);
}

std::string oneLineXml(const juce::XmlElement& element)
{
    juce::XmlElement::TextFormat format;
    // A null line ending makes JUCE write the whole document on one line.
    format.newLineChars = nullptr;
    format.addDefaultHeader = true;
    format.customEncoding = "UTF-8";
    juce::MemoryOutputStream out;
    element.writeTo(out, format);
    return out.toString().toStdString();
}

std::string filterFileText(const std::string& xml, const std::string& key, const std::string& iv)
{
    CryptoPP::OFB_Mode<CryptoPP::AES>::Encryption cipher(reinterpret_cast<const CryptoPP::byte*>(key.data()),
                                                         key.size(),
                                                         reinterpret_cast<const CryptoPP::byte*>(iv.data()));
    // The prefix stays in clear text ahead of the Base64. decryptStream does not strip it, so it
    // must be given only the part after it; "1" is itself a Base64 digit and would shift the
    // decoding.
    std::string text = filterFilePrefix;
    // Compression has to come before encryption, since cipher text hardly compresses. The false
    // argument keeps line breaks out of the Base64.
    CryptoPP::StringSource source(
        xml, true,
        new CryptoPP::Gzip(new CryptoPP::StreamTransformationFilter(
                               cipher, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text), false)),
                           CryptoPP::Gzip::MAX_DEFLATE_LEVEL, CryptoPP::Gzip::MAX_LOG2_WINDOW_SIZE, true));
    return text;
}
} // namespace

bool rsaDecryptBase64(const std::string& keyBase64, const std::string& cipherBase64, std::string& result)
{
    if (keyBase64.empty() || cipherBase64.empty())
        return false;
    try
    {
        CryptoPP::AutoSeededRandomPool random;
        // The result is assigned only after decryption succeeds, so a failure leaves the caller's
        // string as it was.
        result = oaepDecrypt(loadPrivateKey(keyBase64), base64Decode(cipherBase64), random);
        return true;
    }
    catch (const CryptoPP::Exception&)
    {
        return false;
    }
}

bool decryptHiddenString(juce::String& result, const juce::String& hiddenBase64)
{
    result.clear();
    auto& decryptor = hiddenStringDecryptor();
    // Held through both the key load and the decryption, because both touch the shared key and
    // random pool.
    std::lock_guard<std::mutex> lock(decryptor.mutex);
    if (!decryptor.ensureKey())
        return false;
    try
    {
        const auto plain =
            oaepDecrypt(*decryptor.key, base64Decode(hiddenBase64.toStdString()), *decryptor.randomPool);
        result = juce::String::fromUTF8(plain.data(), static_cast<int>(plain.size()));
        return true;
    }
    catch (const CryptoPP::Exception& e)
    {
        LOG4CPLUS_ERROR(logger(), "A hidden string cannot be deciphered: " << e.what());
        return false;
    }
}

juce::String getHiddenString(const juce::String& role)
{
    // A missing entry and a failed decryption both return empty text; only the log tells them
    // apart.
    const auto hidden = AppConfiguration::get(hiddenStringPrefix + role);
    juce::String plain;
    if (hidden.isEmpty())
        LOG4CPLUS_ERROR(logger(),
                        "No " << hiddenStringPrefix << role.toStdString() << " in the configuration");
    else if (!decryptHiddenString(plain, hidden))
        LOG4CPLUS_ERROR(logger(), "The configured " << hiddenStringPrefix << role.toStdString()
                                                    << " cannot be deciphered");
    return plain;
}

bool decryptStream(juce::String& result, const juce::String& encryptedBase64)
{
    result.clear();
    // Empty input is a success with an empty result and needs no configuration.
    if (encryptedBase64.isEmpty())
        return true;

    const auto material = unwrapKeyMaterial();
    // Unusable key material throws, whereas an unreadable block returns false below, so callers
    // must handle both outcomes.
    if (material.empty())
        throw Exception();

    try
    {
        const auto iv = ivOf(material);
        // The key always comes from M here, so a block encrypted under a separate key text cannot
        // be read by this function.
        CryptoPP::OFB_Mode<CryptoPP::AES>::Decryption cipher(
            reinterpret_cast<const CryptoPP::byte*>(material.data()), aesKeyBytes,
            reinterpret_cast<const CryptoPP::byte*>(iv.data()));
        std::string plain;
        // OFB does not notice a wrong key or damaged data; the gzip header and checksum do, and
        // Gunzip then throws.
        CryptoPP::StringSource source(encryptedBase64.toStdString(), true,
                                      new CryptoPP::Base64Decoder(new CryptoPP::StreamTransformationFilter(
                                          cipher, new CryptoPP::Gunzip(new CryptoPP::StringSink(plain)))));
        result = juce::String::fromUTF8(plain.data(), static_cast<int>(plain.size()));
        return true;
    }
    catch (const CryptoPP::Exception& e)
    {
        LOG4CPLUS_ERROR(logger(), "An encrypted block cannot be read: " << e.what());
        return false;
    }
}

bool encryptStream(const juce::XmlElement& element, juce::FileOutputStream& output,
                   const juce::String& keyText)
{
    if (output.failedToOpen())
        return false;
    // The stream may already hold data, so a failed write is cut back to this position and not to
    // zero.
    const auto start = output.getPosition();
    try
    {
        auto key = keyFromText(keyText);
        if (!key.has_value())
        {
            LOG4CPLUS_ERROR(logger(), "The filter key text holds fewer than 16 bytes");
            return false;
        }
        const auto material = unwrapKeyMaterial();
        if (material.empty())
            return false;
        // No key text selects the first 16 bytes of M, the same key decryptStream uses. The IV
        // comes from M in either case.
        if (key->empty())
            key = material.substr(0, aesKeyBytes);

        const auto text = filterFileText(oneLineXml(element), *key, ivOf(material));
        // Written data may still sit in the buffer, so the flush must run before the status is
        // read for disk errors to show.
        if (output.write(text.data(), text.size()) && (output.flush(), output.getStatus().wasOk()))
            return true;
        LOG4CPLUS_ERROR(logger(), "Writing the filter file failed: "
                                      << output.getStatus().getErrorMessage().toStdString());
    }
    catch (const std::exception& e)
    {
        LOG4CPLUS_ERROR(logger(), "Encrypting the filter file failed: " << e.what());
    }
    // Leave nothing partial behind.
    if (output.setPosition(start))
        output.truncate();
    return false;
}

bool writeFilterFile(const juce::XmlElement& element, const juce::File& target, const juce::String& keyText)
{
    // The target is replaced only after complete encryption; on an early return the temporary file
    // is deleted and the old target remains.
    juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);
    {
        // The scope closes the file before it is renamed over the target.
        juce::FileOutputStream output(temporary.getFile());
        if (!encryptStream(element, output, keyText))
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}
} // namespace ovrin::encryption
