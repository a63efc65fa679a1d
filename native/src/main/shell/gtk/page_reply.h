#pragma once
// A page call's answer: the WebKit reply held until it is answered, once, on the main thread,
// whichever thread the answer comes from.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"
#include "platform/linux/glib_handles.h"

namespace qelvory {

// One page call waiting for its answer. Holds the reply until answered; answers exactly once.
// Lives and dies on the main thread (see make_pending_reply).
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : context_(g_object_share(context)), reply_(webkit_script_message_reply_ref(reply)) {}
    ~PendingReply() {
        // A call nobody answered must not leave the page's promise waiting for ever.
        if (!answered_) reject("the call was dropped without an answer");
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    bool answered() const { return answered_; }
    void resolve(const std::string& json_text) {
        if (answered_) return;
        answered_ = true;
        const GObjectPtr<JSCValue> value(jsc_value_new_string(context_.get(), json_text.c_str()));
        webkit_script_message_reply_return_value(reply_.get(), value.get());
    }
    void reject(const std::string& text) {
        if (answered_) return;
        answered_ = true;
        webkit_script_message_reply_return_error_message(reply_.get(), text.c_str());
    }
    void answer(const Result<std::string>& result) {
        if (result)
            resolve(*result);
        else
            reject(result.error());
    }

private:
    GObjectPtr<JSCContext> context_;
    GlibPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply_;  // let go first
    bool answered_ = false;
};

using ReplyPtr = std::shared_ptr<PendingReply>;

ReplyPtr make_pending_reply(WebKitScriptMessageReply* reply, JSCContext* context);

// The answer channel handed to the back end: callable from any thread, effective once.
std::function<void(Result<std::string>)> respond_through(const ReplyPtr& reply);

}  // namespace qelvory
