/*
 * Compiles the console family's packet codec once for the files that include its header.
 */
#include "bsbv/bsbv_packet_io.h"

template class pkt::codec::PacketIo<pkt::bsbv::PacketHead, pkt::bsbv::Messages, pkt::codec::ByteOrder::little>;
