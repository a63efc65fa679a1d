#include "shell/gtk/page_reply.h"

#include "platform/linux/main_loop.h"

namespace qelvory {

ReplyPtr make_pending_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
    // The last owner may be a worker thread; the reply is only touched on the main thread.
    return ReplyPtr(new PendingReply(reply, context), [](PendingReply* p) {
        if (on_main_thread())
            delete p;
        else
            post_to_main([p] { delete p; });
    });
}

std::function<void(Result<std::string>)> respond_through(const ReplyPtr& reply) {
    return [reply](Result<std::string> result) {
        if (on_main_thread())
            reply->answer(result);
        else
            post_to_main([reply, result = std::move(result)] { reply->answer(result); });
    };
}

}  // namespace qelvory
