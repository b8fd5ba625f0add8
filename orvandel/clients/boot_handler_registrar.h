#pragma once
// The registration of the boot-time request handlers with the diskless UDP service, as the
// client registry runs it in its start. The handlers' owner implements it; tests may leave it
// unset. Start-up thread only.
namespace cs {

class BootHandlerRegistrar {
public:
    virtual ~BootHandlerRegistrar() = default;
    virtual void register_handlers() = 0;
};

}  // namespace cs
