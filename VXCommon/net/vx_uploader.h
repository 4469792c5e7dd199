// Sends a dictionary as a multipart POST and hands back the reply; fetches a
// URL into memory. Transfers run on the client's threads; every delegate
// call and block runs on the main thread, and a delegate hears exactly one
// end (a nil reply on failure).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "VXCommon/net/vx_multipart.h"

class VXUploader;

using VXReply = std::shared_ptr<const std::string>;  // null: no reply

class VXUploaderDelegate {
  public:
    virtual ~VXUploaderDelegate() = default;
    virtual void uploaderDidFinishWithReply(VXUploader *uploader, const VXReply &reply) = 0;
    // Progress goes only to a delegate that asks for it.
    virtual bool respondsToProgress() const { return false; }
    virtual void uploaderProgress(VXUploader *, double) {}
};

class VXUploader : public std::enable_shared_from_this<VXUploader> {
  public:
    // Starts the upload; null when no request can be made (a URL that is
    // not http or https, a body refused by VXUploaderBody). The delegate is
    // not kept alive; the uploader keeps itself until its end.
    static std::shared_ptr<VXUploader> initWithURL(const std::string &url,
                                                   const VXUploadDictionary &fields,
                                                   VXUploaderDelegate *delegate);
    // Created on the main thread; completion gets the reply (null on every
    // failure, also when no uploader could be made). Progress only when given.
    static void uploadPostData(const VXUploadDictionary &fields, const std::string &url,
                               std::function<void(const VXReply &)> completion);
    static void uploadPostData(const VXUploadDictionary &fields, const std::string &url,
                               std::function<void(double)> progress,
                               std::function<void(const VXReply &)> completion);
    // From any thread; on the main thread a running upload ends with a nil
    // reply. After the end, nothing.
    void cancel();

  private:
    VXUploader() = default;
    void finish(const VXReply &reply);  // main thread
    VXUploaderDelegate *delegate_ = nullptr;
    bool running_ = false;
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<VXUploader> self_;  // until the end
};

class VXDownloader;

class VXDownloaderDelegate {
  public:
    virtual ~VXDownloaderDelegate() = default;
    virtual void downloaderDidFinish(VXDownloader *downloader, const VXReply &data,
                                     void *userInfo) = 0;
};

class VXDownloader : public std::enable_shared_from_this<VXDownloader> {
  public:
    // A GET with a 10-second time-out; null when the URL is not http or
    // https. Delegate and user info are kept without owning them.
    static std::shared_ptr<VXDownloader> initWithURL(const std::string &url,
                                                     VXDownloaderDelegate *delegate,
                                                     void *userInfo);
    const std::string &url() const { return url_; }
    // The delegate hears nothing after this.
    void cancel();

  private:
    VXDownloader() = default;
    std::string url_;
    VXDownloaderDelegate *delegate_ = nullptr;
    void *userInfo_ = nullptr;
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<VXDownloader> self_;
};
