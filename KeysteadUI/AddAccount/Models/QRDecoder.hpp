#pragma once

#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/Result/DecodeResult.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {

// An 8-bit grey bitmap, one byte a pixel, rows `width` bytes apart: what the
// widgets make of an image before it is searched for a QR code.
struct GrayImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

class QRDecodeError : public std::exception {
public:
    enum class Case { processingFailed, invalidImage, noQRCodeFound };

    // `underlying` is the description of what failed inside the detector.
    static QRDecodeError processingFailed(const std::string& underlying);
    static QRDecodeError invalidImage();
    static QRDecodeError noQRCodeFound();

    Case kind() const noexcept { return kind_; }
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    QRDecodeError(Case kind, std::string description) : kind_(kind), description_(std::move(description)) {}

    Case kind_;
    std::string description_;
};

using QRDecodeResult = platform::DecodeResult<std::string, QRDecodeError>;

// Finds a QR code in an image and gives the text it carries, unchanged; what
// the text means is the caller's business. One worker thread decodes the
// queued images one after the other; each result goes back to the main
// thread through its caller's executor.
class QRDecoder {
public:
    QRDecoder();
    // Lets the image in hand finish; queued ones are dropped unanswered.
    ~QRDecoder();
    QRDecoder(const QRDecoder&) = delete;
    QRDecoder& operator=(const QRDecoder&) = delete;

    // On the calling thread. No image (none could be read) is invalidImage;
    // only QR codes are looked for, and only the first one found counts: one
    // that carries bytes rather than text is noQRCodeFound.
    static QRDecodeResult decodeNow(const std::optional<GrayImage>& image);

    // On the worker; `done` runs as a task of `executor`.
    void decode(std::optional<GrayImage> image, platform::MainExecutor& executor,
                std::function<void(QRDecodeResult)> done);

private:
    struct Job {
        std::optional<GrayImage> image;
        platform::MainExecutor* executor;
        std::function<void(QRDecodeResult)> done;
    };
    void loop();

    std::mutex mutex_;
    std::condition_variable available_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace quorvel
