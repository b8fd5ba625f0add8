#pragma once
// The start of the network-card driver store as the client registry needs it at its own start.
// The driver store implements it; tests plug a fake that succeeds or fails.
namespace pnp {

class PnpStoreInit {
public:
    virtual ~PnpStoreInit() = default;
    // Reads the driver index files of every store folder; false when the store cannot start.
    // Start-up thread only.
    virtual bool Init() = 0;
};

}  // namespace pnp
