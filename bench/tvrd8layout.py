"""vrd8api.h's descriptor TVRD8 for ctypes, field by field (x86-64), for the scripts that call
the client library: bench/sender_numpy.py. tests/tst_tvrd8layout.cpp holds every offset and size
here against the header's offsetof and sizeof; run as a script it prints them, one field a line
("name offset size"), and the whole size last ("sizeof SIZE")."""
import ctypes


class TVRD8(ctypes.Structure):
    """The descriptor; the lock as pthread_mutex_t's 40 bytes."""
    _fields_ = [("channelTable", ctypes.c_uint32 * 8), ("frequencyDivider", ctypes.c_uint8),
                ("channelCount", ctypes.c_uint8), ("configFlag1", ctypes.c_uint8),
                ("configFlag2", ctypes.c_uint8), ("configFlag3", ctypes.c_uint8),
                ("ringMode", ctypes.c_uint8), ("dacFrequency", ctypes.c_float),
                ("moduleSerial", ctypes.c_char * 24), ("versionText1", ctypes.c_char * 8),
                ("versionText2", ctypes.c_char * 8), ("moduleChannelCount", ctypes.c_uint8),
                ("magic", ctypes.c_uint32), ("link", ctypes.c_void_p),
                ("sequence", ctypes.c_uint32), ("configured", ctypes.c_uint8),
                ("configuredChannels", ctypes.c_uint8), ("configuredTable", ctypes.c_uint32 * 8),
                ("stopAnswerDue", ctypes.c_uint32),
                ("lock", ctypes.c_uint64 * 5)]


if __name__ == "__main__":
    for name, kind in TVRD8._fields_:
        print(name, getattr(TVRD8, name).offset, ctypes.sizeof(kind))
    print("sizeof", ctypes.sizeof(TVRD8))
