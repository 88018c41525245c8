"""What an endpoint device records of an export, made without the application: a filter-set document
of a project's channels (their FIIR at each rate, gain and delay) sent by the plug-in library's own
second-generation download to an endpoint simulator of a given configuration inside
tools/filterset-blocks, which keeps what it received as the running simulator does. The checks'
self-test puts such records, and records spoilt on purpose, before the export check."""

import json
import os
import subprocess
import tempfile
from xml.sax.saxutils import quoteattr

import numpy as np


def _values(values):
    return "[" + " ".join("%.9g" % v for v in np.asarray(values, dtype=np.float32)) + " ]"


def filter_set_document(channels, name="split record"):
    """The filter-set document of the channels (objects with name, output, gain_db, delay_ms and fiir
    by rate), each going to the cell of its output."""
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<Ovrin xmlns="urn:velumo:filters" CreationTime="0">',
             ' <Mera ProjectName=%s Technology="FIIR" ChannelCount="%d" Creator="split_record.py">'
             % (quoteattr(name), len(channels))]
    for channel in channels:
        lines.append('  <Channel Name=%s Number="%d" GaindB="%.9g" Delayms="%.9g" MaxFilterGaindB="0" '
                     'Subwoofer="0" xoverFreq="80">' % (quoteattr(channel.name), channel.output + 1,
                                                         channel.gain_db, channel.delay_ms))
        for rate, fiir in sorted(channel.fiir.items()):
            lines.append('   <Coefficients Topology="FIIR" Fs="%d" MinPhase="0">' % rate)
            lines.append('    <FIR NbrOfTaps="%d"><taps>%s</taps></FIR>' % (len(fiir.taps), _values(fiir.taps)))
            lines.append('    <IIR NbrOfSections="%d">' % len(fiir.sections))
            lines.extend('     <section>%s</section>' % _values(section) for section in fiir.sections)
            lines.append('    </IIR>')
            lines.append('   </Coefficients>')
        lines.append('  </Channel>')
    lines += [' </Mera>', '</Ovrin>', '']
    return "\n".join(lines)


def received_record(tool, endpoint_config, channels, slot=0):
    """The endpoint simulator's record of the channels' export into slot (its slot<N>-received.json).
    Raises RuntimeError when the library refuses the document or the download fails."""
    with tempfile.TemporaryDirectory() as folder:
        document = os.path.join(folder, "set.xml")
        with open(document, "w", encoding="utf-8") as target:
            target.write(filter_set_document(channels))
        out = os.path.join(folder, "out")
        os.mkdir(out)
        result = subprocess.run([tool, "--xml", document, "--out", out, "--slot", str(slot),
                                 "--endpoint-config", endpoint_config],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        path = os.path.join(out, "slot%d-received.json" % slot)
        if result.returncode != 0 or not os.path.isfile(path):
            raise RuntimeError("filterset-blocks made no record: " + result.stdout.strip())
        with open(path, encoding="utf-8") as source:
            return json.load(source)
