/*
 * Serves the process's metrics from a libmicrohttpd daemon with a thread of its own. The
 * constructor binds through ListenSocket, starts the daemon on that socket and gives up the socket
 * once the start has worked; the destructor stops the daemon. The daemon calls Answer more than
 * once for a request and passes it the Metrics object as context, so that object must outlive the
 * endpoint.
 */
#include "tools/server/metrics_endpoint.h"

#include <microhttpd.h>

#include <cstring>

#include "tools/common/metrics.h"

namespace zx8tool {

namespace {

MHD_Result Answer(void* context, MHD_Connection* connection, const char* url, const char* method, const char*,
                  const char*, size_t* uploadSize, void** state)
{
    if (*state == nullptr) {  // the head has arrived; a body is not read
        // Only its address is used: a non-null state marks a request already seen. Being static,
        // it can serve every request and needs no freeing.
        static int seen;
        *state = &seen;
        return MHD_YES;
    }
    // A size set to zero tells the library that the chunk was taken. The body is dropped, and the
    // answer waits for the call that brings no more data.
    if (*uploadSize != 0) {
        *uploadSize = 0;
        return MHD_YES;
    }
    const bool get = std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0;
    std::string body;
    unsigned status = MHD_HTTP_OK;
    const char* type = "text/plain; version=0.0.4; charset=utf-8";
    if (!get) {
        status = MHD_HTTP_METHOD_NOT_ALLOWED;
        body = "405 only GET is served here\n";
        type = "text/plain";
    } else if (std::strcmp(url, "/metrics") != 0) {
        status = MHD_HTTP_NOT_FOUND;
        body = "404 the metrics are at /metrics\n";
        type = "text/plain";
    } else {
        body = static_cast<const Metrics*>(context)->Render();
    }
    // The body is a local and may be sent after Answer has returned, so the library must copy it.
    MHD_Response* response = MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, "Content-Type", type);
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(response, "Allow", "GET, HEAD");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

}  // namespace

MetricsEndpoint::MetricsEndpoint(const ListenAddress& address, const Metrics& metrics)
{
    ListenSocket socket(address, 64);
    authority_ = socket.Authority();
    loopback_ = socket.Loopback();
    // A scrape is small and rare: one thread, few connections, a short timeout.
    daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, 0, nullptr, nullptr, Answer,
                               const_cast<Metrics*>(&metrics),                     //
                               MHD_OPTION_LISTEN_SOCKET, socket.Fd(),              //
                               MHD_OPTION_CONNECTION_LIMIT, 16u,                   //
                               MHD_OPTION_CONNECTION_TIMEOUT, 10u,                 //
                               MHD_OPTION_CONNECTION_MEMORY_LIMIT, size_t{16384},  //
                               MHD_OPTION_END);
    // Tested before Release: if the start failed, the ListenSocket still owns the descriptor and
    // closes it as the exception leaves.
    if (daemon_ == nullptr)
        throw ListenError(ListenError::Kind::CannotBind, "cannot serve the metrics on " + authority_);
    socket.Release();  // the daemon closes it when it stops
}

MetricsEndpoint::~MetricsEndpoint()
{
    if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
}

}  // namespace zx8tool
