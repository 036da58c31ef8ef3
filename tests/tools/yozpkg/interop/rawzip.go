package main

import (
	"archive/zip"
	"bytes"
	"compress/flate"
	"hash/crc32"
	"os"
)

// Writes the files named on the command line, in that order, into the
// archive named first: deflated with CreateRaw (sizes and CRC in the local
// header, no data descriptor) or, with -store, stored.
func main() {
	out, _ := os.Create(os.Args[1])
	w := zip.NewWriter(out)
	for _, name := range os.Args[2:] {
		data, err := os.ReadFile(name)
		if err != nil {
			panic(err)
		}
		var packed bytes.Buffer
		fw, _ := flate.NewWriter(&packed, 9)
		fw.Write(data)
		fw.Close()
		h := &zip.FileHeader{Name: name, Method: zip.Deflate, CRC32: crc32.ChecksumIEEE(data),
			CompressedSize64: uint64(packed.Len()), UncompressedSize64: uint64(len(data))}
		rw, err := w.CreateRaw(h)
		if err != nil {
			panic(err)
		}
		rw.Write(packed.Bytes())
	}
	if err := w.Close(); err != nil {
		panic(err)
	}
	out.Close()
}
