<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES">
<context>
    <name>LoggerThread</name>
    <message>
        <source>MMM dd hh:mm:ss.zzz</source>
        <translation>dd MMM hh:mm:ss.zzz</translation>
    </message>
    <message>
        <source>Log opened. Kestrovane %1</source>
        <translation>Registro abierto. Kestrovane %1</translation>
    </message>
    <message>
        <source>Log closed</source>
        <translation>Registro cerrado</translation>
    </message>
</context>
</TS>
