//! Reads each input whole under the reader's strict setting (every record as long as the first)
//! and tells the first fault and how many there were, like rowlint. The csv crate accepts any
//! placement of quotes, so record length is the check it can make; it still parses every byte.
//! Like rowlint it ends with status 0 whatever the verdicts; 1 only when an input cannot be read.
use std::process::exit;

fn main() {
    let a = csvpeers::args("usage: csvcheck [-d DELIM] FILE...");
    let mut status = 0;
    for path in &a.operands {
        let mut rdr = csvpeers::reader(path, a.delimiter, true);
        let mut rec = csv::ByteRecord::new();
        let mut faults = 0u64;
        let mut first: Option<String> = None;
        loop {
            match rdr.read_byte_record(&mut rec) {
                Ok(true) => {}
                Ok(false) => break,
                Err(e) => {
                    faults += 1;
                    if first.is_none() {
                        first = Some(e.to_string());
                    }
                    if !matches!(e.kind(), csv::ErrorKind::UnequalLengths { .. }) {
                        status = 1;
                        break;
                    }
                }
            }
        }
        match first {
            None => println!("{} well-formed", path),
            Some(e) => {
                println!("{}: {} ({} faults)", path, e, faults);
            }
        }
    }
    exit(status)
}
