// Implemented by the embedding program: told that the transfer status (rates,
// transfers under way) changed, on the core's status thread. Not owned by the
// core.
#pragma once

namespace OV {

class OvFileTransferListener {
public:
    virtual ~OvFileTransferListener() = default;
    virtual void transferStatusChanged() = 0;
};

} // namespace OV
