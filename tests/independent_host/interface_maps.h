#pragma once
// The identifiers each kind of plug-in object answers, as a host expects them from the
// interface headers (never read from the plug-in): the authenticator's in the order of
// its interface map, a byte buffer's and a property set's.

#include "interfaces/all.h"

namespace independent_host {

inline constexpr zx8::Guid kAuthenticatorIids[] = {zx8::IUnknown::kIid,
                                                   zx8::IPluginDescriptor::kIid,
                                                   zx8::IPluginProperties::kIid,
                                                   zx8::IAuthServerSetup::kIid,
                                                   zx8::IAuthClientExchange::kIid,
                                                   zx8::IAuthServerExchange::kIid,
                                                   zx8::IAuthPrincipal::kIid,
                                                   zx8::ICredentialsReply::kIid,
                                                   zx8::ICredentialStoreReader::kIid,
                                                   zx8::ICredentialStoreReaderReply::kIid,
                                                   zx8::ICredentialStoreWriter::kIid,
                                                   zx8::ICredentialStoreWriterReply::kIid,
                                                   zx8::IVerifiedAnswer::kIid};
inline constexpr zx8::Guid kBufferIids[] = {zx8::IUnknown::kIid, zx8::IByteBuffer::kIid, zx8::IBufferInspect::kIid};
inline constexpr zx8::Guid kSetIids[] = {zx8::IUnknown::kIid, zx8::IPropertySet::kIid};

}  // namespace independent_host
