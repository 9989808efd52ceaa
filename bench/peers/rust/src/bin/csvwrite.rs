//! Writes the records of an input with the crate's writer, quoting as needed and with its own
//! buffer (its defaults), records of any length allowed, to /dev/null, the writing alone timed:
//! `csvwrite [-d DELIM] FILE [PASSES]` reads FILE into memory, then prints the bytes written
//! and the seconds of each pass, one pass a line.
use std::fs::File;
use std::io::{self, Write};
use std::time::Instant;

struct Counted {
    out: File,
    bytes: u64,
}

impl Write for Counted {
    fn write(&mut self, buf: &[u8]) -> io::Result<usize> {
        let n = self.out.write(buf)?;
        self.bytes += n as u64;
        Ok(n)
    }
    fn flush(&mut self) -> io::Result<()> {
        self.out.flush()
    }
}

fn main() {
    let usage = "usage: csvwrite [-d DELIM] FILE [PASSES]";
    let a = csvpeers::args(usage);
    if a.operands.is_empty() || a.operands.len() > 2 {
        csvpeers::die(usage)
    }
    let passes: usize =
        a.operands.get(1).map_or(1, |p| p.parse().unwrap_or_else(|_| csvpeers::die(usage)));
    let records: Vec<csv::ByteRecord> = csvpeers::reader(&a.operands[0], a.delimiter, false)
        .byte_records()
        .collect::<Result<_, _>>()
        .unwrap_or_else(|e| csvpeers::die(&e.to_string()));
    for _ in 0..passes {
        let sink = Counted { out: File::create("/dev/null").unwrap(), bytes: 0 };
        let mut w = csv::WriterBuilder::new()
            .delimiter(a.delimiter)
            .flexible(true)
            .from_writer(sink);
        let start = Instant::now();
        for r in &records {
            w.write_byte_record(r).unwrap_or_else(|e| csvpeers::die(&e.to_string()));
        }
        let sink = w.into_inner().unwrap_or_else(|e| csvpeers::die(&e.to_string()));
        let secs = start.elapsed().as_secs_f64();
        println!("{} {:.6}", sink.bytes, secs);
    }
}
