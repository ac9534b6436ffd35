/*
 * Finds the text of a QR code in a grey bitmap with ZXing, either on the calling thread or through
 * a queue served by one worker thread. decode() adds a job under the mutex and wakes loop(), which
 * takes jobs in order, runs decodeNow() on each and posts the outcome to the executor that came
 * with the job. The mutex guards the queue and the stop flag; the destructor sets that flag and
 * joins the worker.
 */
#include "KeysteadUI/AddAccount/Models/QRDecoder.hpp"
#include "KeysteadUI/Kit/Models/FailureText.hpp"

#include <ZXing/ReadBarcode.h>

#include <limits>

namespace quorvel {

QRDecodeError QRDecodeError::processingFailed(const std::string& underlying) {
    return {Case::processingFailed, "Processing failed: " + underlying};
}

QRDecodeError QRDecodeError::invalidImage() {
    return {Case::invalidImage, "The image could not be processed."};
}

QRDecodeError QRDecodeError::noQRCodeFound() {
    // The same words for files and drops as for the screen.
    return {Case::noQRCodeFound, "No QR code found on screen."};
}

// The thread may enter loop() before this constructor returns. That works because worker_ is
// declared last, so the mutex, condition, queue and flag it uses already exist.
QRDecoder::QRDecoder() : worker_([this] { loop(); }) {}

QRDecoder::~QRDecoder() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    available_.notify_all();
    worker_.join();
}

QRDecodeResult QRDecoder::decodeNow(const std::optional<GrayImage>& image) {
    // ZXing gets a bare pointer and reads width times height bytes, so a buffer of another length
    // is refused. The product is taken in 64 bits: 50000 by 50000 is 2,500,000,000, too much for a
    // 32-bit int.
    if (!image || image->width <= 0 || image->height <= 0 ||
        static_cast<std::uint64_t>(image->width) * static_cast<std::uint64_t>(image->height) !=
            image->pixels.size()) {
        return QRDecodeError::invalidImage();
    }
    try {
        const ZXing::ImageView view(image->pixels.data(), image->width, image->height,
                                    ZXing::ImageFormat::Lum);
        const auto hints = ZXing::DecodeHints()
                               .setFormats(ZXing::BarcodeFormat::QRCode)
                               .setTryHarder(true)
                               .setTryRotate(true)
                               .setTryDownscale(true);
        const auto results = ZXing::ReadBarcodes(view, hints);
        for (const auto& result : results) {
            if (result.format() != ZXing::BarcodeFormat::QRCode || !result.isValid()) {
                continue;
            }
            // The first QR code decides: one without text ends the search.
            const auto type = result.contentType();
            if (type == ZXing::ContentType::Binary || type == ZXing::ContentType::UnknownECI) {
                return QRDecodeError::noQRCodeFound();
            }
            return result.text();
        }
        return QRDecodeError::noQRCodeFound();
    } catch (const std::exception& error) {
        return QRDecodeError::processingFailed(untypedFailureText(
            error, "Decoding a QR code", "the image could not be read. Try a sharper image."));
    } catch (...) {
        return QRDecodeError::processingFailed("unknown error");
    }
}

void QRDecoder::decode(std::optional<GrayImage> image, platform::MainExecutor& executor,
                       std::function<void(QRDecodeResult)> done) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(Job{std::move(image), &executor, std::move(done)});
    }
    available_.notify_one();
}

void QRDecoder::loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            available_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The lock is released by now, so decode() can queue more images while this one is
        // searched.
        auto result = decodeNow(job.image);
        // The bitmap goes now, not when the main thread gets round to it.
        job.image.reset();
        // The job holds a bare pointer, so the executor must live until this post is done.
        job.executor->post(
            [done = std::move(job.done), result = std::move(result)]() mutable { done(std::move(result)); });
    }
}

} // namespace quorvel
