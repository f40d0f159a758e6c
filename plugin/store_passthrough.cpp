// Standing in front of the credential store: writes are forwarded with the
// password replaced by its stored digest; reads that would hand entries out are
// refused.

#include <new>

#include "plugin/authenticator_plugin.h"
#include "support/buffer_text.h"
#include "support/wipe.h"
#include "zx8/formulas.h"

namespace zx8 {

Result AuthenticatorPlugin::GetReaderObject(void** out)
{
    if (out == nullptr) return E_POINTER;
    if (storeReader.IsEmpty()) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    return storeReader.Get()->GetReaderObject(out);
}

Result AuthenticatorPlugin::ReadEntry(ICredentialStoreReaderReply* reply, IByteBuffer* user)
{
    if (reply == nullptr) return E_UNEXPECTED_CALL;
    reply->ReadEntryDone(E_NOTIMPL, user);
    return S_OK;
}

Result AuthenticatorPlugin::FetchCredentials(ICredentialStoreReaderReply* reply, IByteBuffer* user)
{
    if (reply == nullptr) return E_UNEXPECTED_CALL;
    reply->CredentialsFetched(E_NOTIMPL, user, nullptr);
    return S_OK;
}

// The plug-in never asks the store for ReadEntry.
Result AuthenticatorPlugin::ReadEntryDone(Result, IByteBuffer*) { return E_NOTIMPL; }

namespace {

Result Answer(ICredentialStoreWriterReply* reply, WriteKind kind, Result status, IByteBuffer* user)
{
    switch (kind) {
        case WriteKind::EntryA:
            return reply->WriteEntryADone(status, user);
        case WriteKind::EntryB:
            return reply->WriteEntryBDone(status, user);
        case WriteKind::Credentials:
            break;
    }
    return reply->SetCredentialsDone(status, user);
}

}  // namespace

Result AuthenticatorPlugin::BeginWrite(WriteKind kind, ICredentialStoreWriterReply* reply, IByteBuffer* user,
                                       InterfaceHolder<ICredentialStoreWriter>& writer)
{
    if (reply == nullptr) return E_UNEXPECTED_CALL;
    // A write started while another is pending replaces its reply, unanswered.
    writerReply.Hold(reply);
    if (storeWriter.IsEmpty()) {
        writerReply.Reset();
        Answer(reply, kind, E_NOINTERFACE, user);
        return E_NOINTERFACE;
    }
    // Held for the call: the store may answer inside it.
    writer.Hold(storeWriter.Get());
    return S_OK;
}

Result AuthenticatorPlugin::WriteEntryA(ICredentialStoreWriterReply* reply, IByteBuffer* user)
{
    InterfaceHolder<ICredentialStoreWriter> writer;
    const Result begun = BeginWrite(WriteKind::EntryA, reply, user, writer);
    if (Failed(begun)) return begun;
    writer.Get()->WriteEntryA(this, user);
    return S_OK;
}

Result AuthenticatorPlugin::WriteEntryB(ICredentialStoreWriterReply* reply, IByteBuffer* user)
{
    InterfaceHolder<ICredentialStoreWriter> writer;
    const Result begun = BeginWrite(WriteKind::EntryB, reply, user, writer);
    if (Failed(begun)) return begun;
    writer.Get()->WriteEntryB(this, user);
    return S_OK;
}

Result AuthenticatorPlugin::SetCredentials(ICredentialStoreWriterReply* reply, IByteBuffer* user, IByteBuffer* password)
{
    InterfaceHolder<ICredentialStoreWriter> writer;
    const Result begun = BeginWrite(WriteKind::Credentials, reply, user, writer);
    if (Failed(begun)) return begun;
    // Straight from the three texts: a set to carry them to the formula would reach
    // no one. A missing user name, password or realm, or one without a text, gives no
    // digest, as the formula would refuse it; the store then receives none.
    const char* realmText = BufferText(realm.Get());
    const char* userText = BufferText(user);
    const char* passwordText = BufferText(password);
    InterfaceHolder<IByteBuffer> digest;
    bool handedOn = true;
    {
        WipedText<kDigestTextSize> text;
        const bool computed = Succeeded(StoredDigestText(userText, realmText, passwordText, text.Data()));
        handedOn = !computed || Succeeded(MakeDigestBuffer(text.Data(), digest.OutSlot()));
    }
    if (!handedOn) {
        // A digest that exists but cannot be handed on: forwarding none would let the
        // store's success hide a password that was never written.
        ForwardWriteAnswer(WriteKind::Credentials, E_OUTOFMEMORY, user);
        return E_OUTOFMEMORY;
    }
    writer.Get()->SetCredentials(this, user, digest.Get());
    return S_OK;
}

Result AuthenticatorPlugin::WriteEntryADone(Result status, IByteBuffer* user)
{
    return ForwardWriteAnswer(WriteKind::EntryA, status, user);
}

Result AuthenticatorPlugin::WriteEntryBDone(Result status, IByteBuffer* user)
{
    return ForwardWriteAnswer(WriteKind::EntryB, status, user);
}

Result AuthenticatorPlugin::SetCredentialsDone(Result status, IByteBuffer* user)
{
    return ForwardWriteAnswer(WriteKind::Credentials, status, user);
}

// An answer with no write pending (a store that answers twice) changes nothing.
Result AuthenticatorPlugin::ForwardWriteAnswer(WriteKind kind, Result status, IByteBuffer* user)
{
    InterfaceHolder<ICredentialStoreWriterReply> reply;
    reply.Hold(writerReply.Get());
    writerReply.Reset();
    if (reply.IsSet()) Answer(reply.Get(), kind, status, user);
    return S_OK;
}

}  // namespace zx8
