-- The Nodewarden registry: the operator's groups, every device known (typed in
-- or reported by the coordinator) and the serial settings. The console never
-- creates this file; nwprovision does, from this text.
--
-- DeviceInfo's column order is part of the format: two statements insert by
-- position. Keys compare exactly (case and blanks count), as the console
-- compares MACs and group names.

CREATE TABLE GroupInfo (
    GroupName TEXT NOT NULL UNIQUE
);

CREATE TABLE DeviceInfo (
    IEEEAddr   TEXT NOT NULL UNIQUE, -- MAC, 16 hex digits
    DeviceName TEXT,
    NetAddr    TEXT,                 -- network address, decimal digits
    GroupName  TEXT,
    OnlineFlag INTEGER,              -- -1 offline, anything else online
    NodeType   INTEGER               -- -1 unknown, 0 coordinator, 1 router, 2 end device
);

CREATE TABLE TransSet (
    COMNumb       TEXT,    -- "COM" and the port number
    Baudrate      TEXT,
    Databit       TEXT,    -- byte size, parity letter, stop bits: "8N1"
    QueryInterval INTEGER, -- minutes between sweeps of all devices
    TranStyle     INTEGER  -- 0: the serial settings row, the only one the console writes
);

INSERT INTO TransSet VALUES ('COM1', '115200', '8N1', 10, 0);
