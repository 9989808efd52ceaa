//! Prints the records and fields of each input, like rowtally.
use std::process::exit;

fn main() {
    let a = csvpeers::args("usage: csvcount [-d DELIM] FILE...");
    let mut status = 0;
    for path in &a.operands {
        let mut rdr = csvpeers::reader(path, a.delimiter, false);
        let mut rec = csv::ByteRecord::new();
        let (mut records, mut fields) = (0u64, 0u64);
        loop {
            match rdr.read_byte_record(&mut rec) {
                Ok(true) => {
                    records += 1;
                    fields += rec.len() as u64;
                }
                Ok(false) => break,
                Err(e) => {
                    eprintln!("{}: {}", path, e);
                    status = 1;
                    break;
                }
            }
        }
        println!("{:8} {:8} {}", records, fields, path);
    }
    exit(status)
}
