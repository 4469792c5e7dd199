#include "VXCommon/net/vx_uploader.h"

#include <strings.h>

#include "VXCommon/foundation/vx_misc.h"

namespace {

// The sites named when a delegate's end throws on the client's threads.
constexpr int kUploadSite = 121;
constexpr int kDownloadSite = 122;

bool webURL(const std::string &url) {
    return strncasecmp(url.c_str(), "http://", 7) == 0 ||
           strncasecmp(url.c_str(), "https://", 8) == 0;
}

// The class upload method's delegate: the caller's blocks, kept until the
// completion has run.
class VXUploaderProxy : public VXUploaderDelegate {
  public:
    std::function<void(const VXReply &)> completionHandler;
    std::function<void(double)> progressHandler;
    std::shared_ptr<VXUploaderProxy> self;

    void uploaderDidFinishWithReply(VXUploader *, const VXReply &reply) override {
        auto keep = std::move(self);
        if (completionHandler) completionHandler(reply);
    }
    bool respondsToProgress() const override { return bool(progressHandler); }
    void uploaderProgress(VXUploader *, double fraction) override {
        if (progressHandler) progressHandler(fraction);
    }
};

}  // namespace

std::shared_ptr<VXUploader> VXUploader::initWithURL(const std::string &url,
                                                    const VXUploadDictionary &fields,
                                                    VXUploaderDelegate *delegate) {
    if (!webURL(url)) return nullptr;
    VX::net::transfer_request request;
    if (!VXUploaderBody::requestWithURL(url, fields, request, nullptr)) return nullptr;
    std::shared_ptr<VXUploader> uploader(new VXUploader);
    uploader->delegate_ = delegate;
    uploader->running_ = true;
    uploader->self_ = uploader;
    request.cancelled = uploader->cancelled_;
    std::weak_ptr<VXUploader> weak = uploader;
    if (delegate && delegate->respondsToProgress())
        request.upload_progress = [weak](double sent, double total) {
            VXMisc::performAsyncOnMain([weak, fraction = sent / total] {
                auto self = weak.lock();
                if (self && self->running_ && self->delegate_)
                    self->delegate_->uploaderProgress(self.get(), fraction);
            });
        };
    VX::net::transfer_async(
        std::move(request),
        [weak](const VX::net::transfer_result &result) {
            VXReply reply = result.error ? nullptr : result.body;
            VXMisc::performAsyncOnMain([weak, reply] {
                auto self = weak.lock();
                if (self && self->running_) self->finish(reply);
            });
        },
        kUploadSite);
    return uploader;
}

void VXUploader::finish(const VXReply &reply) {
    auto keep = std::move(self_);
    running_ = false;
    VXUploaderDelegate *delegate = delegate_;
    delegate_ = nullptr;
    if (delegate) delegate->uploaderDidFinishWithReply(this, reply);
}

void VXUploader::cancel() {
    std::weak_ptr<VXUploader> weak = weak_from_this();
    VXMisc::performAsyncOnMain([weak] {
        auto self = weak.lock();
        if (!self || !self->running_) return;
        self->cancelled_->store(true);
        self->finish(nullptr);
    });
}

void VXUploader::uploadPostData(const VXUploadDictionary &fields, const std::string &url,
                                std::function<void(const VXReply &)> completion) {
    uploadPostData(fields, url, {}, std::move(completion));
}

void VXUploader::uploadPostData(const VXUploadDictionary &fields, const std::string &url,
                                std::function<void(double)> progress,
                                std::function<void(const VXReply &)> completion) {
    auto proxy = std::make_shared<VXUploaderProxy>();
    proxy->progressHandler = std::move(progress);
    proxy->completionHandler = std::move(completion);
    proxy->self = proxy;
    VXMisc::performAsyncOnMain([fields, url, proxy] {
        // Without an uploader the caller still hears its end, with no reply.
        if (!VXUploader::initWithURL(url, fields, proxy.get()))
            proxy->uploaderDidFinishWithReply(nullptr, nullptr);
    });
}

std::shared_ptr<VXDownloader> VXDownloader::initWithURL(const std::string &url,
                                                        VXDownloaderDelegate *delegate,
                                                        void *userInfo) {
    if (!webURL(url)) return nullptr;
    std::shared_ptr<VXDownloader> downloader(new VXDownloader);
    downloader->url_ = url;
    downloader->delegate_ = delegate;
    downloader->userInfo_ = userInfo;
    downloader->self_ = downloader;
    VX::net::transfer_request request;
    request.url = url;
    request.timeout = 10;
    request.cancelled = downloader->cancelled_;
    std::weak_ptr<VXDownloader> weak = downloader;
    VX::net::transfer_async(
        std::move(request),
        [weak](const VX::net::transfer_result &result) {
            VXReply data = result.error ? nullptr : result.body;
            VXMisc::performAsyncOnMain([weak, data] {
                auto self = weak.lock();
                if (!self) return;
                auto keep = std::move(self->self_);
                VXDownloaderDelegate *delegate = self->delegate_;
                self->delegate_ = nullptr;
                if (delegate && !self->cancelled_->load())
                    delegate->downloaderDidFinish(self.get(), data, self->userInfo_);
            });
        },
        kDownloadSite);
    return downloader;
}

void VXDownloader::cancel() {
    cancelled_->store(true);
    std::weak_ptr<VXDownloader> weak = weak_from_this();
    VXMisc::performAsyncOnMain([weak] {
        if (auto self = weak.lock()) self->delegate_ = nullptr;
    });
}
