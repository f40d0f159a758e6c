#pragma once
// Everything of the test host.

#include "testhost/call_log.h"
#include "testhost/client_reply.h"
#include "testhost/credential_store.h"
#include "testhost/credential_store_manager.h"
#include "testhost/host_byte_buffer.h"
#include "testhost/host_context.h"
#include "testhost/host_object.h"
#include "testhost/host_property_set.h"
#include "testhost/host_request.h"
#include "testhost/plugin_module.h"
#include "testhost/plugin_object.h"
#include "testhost/property_texts.h"
#include "testhost/ref.h"
#include "testhost/ref_counted.h"
#include "testhost/reply_timing.h"
#include "testhost/server_reply.h"
