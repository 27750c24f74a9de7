// Reads messages with Go's net/mail, mime and mime/multipart, and prints what a reader shows of each
// as one JSON line: the first To address's name, the Subject, the file names and the first text part.
package main

import (
	"bytes"
	"encoding/base64"
	"encoding/json"
	"fmt"
	"io"
	"mime"
	"mime/multipart"
	"mime/quotedprintable"
	"net/mail"
	"os"
	"strings"
)

type result struct {
	Subject *string  `json:"subject"`
	To      *string  `json:"to"`
	Files   []string `json:"files"`
	Text    *string  `json:"text"`
	Errors  []string `json:"errors"`
}

func decodeBody(header map[string][]string, body []byte) []byte {
	cte := strings.ToLower(strings.TrimSpace(firstOf(header, "Content-Transfer-Encoding")))
	switch cte {
	case "base64":
		out, _ := io.ReadAll(base64.NewDecoder(base64.StdEncoding, bytes.NewReader(bytes.ReplaceAll(bytes.ReplaceAll(body, []byte("\r"), nil), []byte("\n"), nil))))
		return out
	case "quoted-printable":
		out, _ := io.ReadAll(quotedprintable.NewReader(bytes.NewReader(body)))
		return out
	}
	return body
}

func firstOf(header map[string][]string, key string) string {
	for k, v := range header {
		if strings.EqualFold(k, key) && len(v) > 0 {
			return v[0]
		}
	}
	return ""
}

func walk(header map[string][]string, body []byte, r *result) {
	ctype := firstOf(header, "Content-Type")
	if ctype == "" {
		ctype = "text/plain"
	}
	media, params, err := mime.ParseMediaType(ctype)
	if err != nil {
		r.Errors = append(r.Errors, "content-type: "+err.Error())
	}
	if strings.HasPrefix(media, "multipart/") {
		reader := multipart.NewReader(bytes.NewReader(body), params["boundary"])
		for {
			part, err := reader.NextRawPart()
			if err != nil {
				if err != io.EOF {
					r.Errors = append(r.Errors, "multipart: "+err.Error())
				}
				return
			}
			data, _ := io.ReadAll(part)
			walk(part.Header, data, r)
		}
	}
	if disp := firstOf(header, "Content-Disposition"); disp != "" {
		_, dparams, err := mime.ParseMediaType(disp)
		if err != nil {
			r.Errors = append(r.Errors, "content-disposition: "+err.Error())
		}
		name, ok := dparams["filename"]
		if !ok {
			name = params["name"]
		}
		r.Files = append(r.Files, name)
		return
	}
	if media == "text/plain" && r.Text == nil {
		// The standard library converts no charset: UTF-8 and ASCII are read as they are, ISO-8859-1
		// byte by byte; other text is left unread.
		data := decodeBody(header, body)
		var text string
		switch strings.ToLower(params["charset"]) {
		case "", "utf-8", "us-ascii":
			text = string(data)
		case "iso-8859-1":
			runes := make([]rune, len(data))
			for i, b := range data {
				runes[i] = rune(b)
			}
			text = string(runes)
		default:
			r.Errors = append(r.Errors, "text: unhandled charset "+params["charset"])
			return
		}
		r.Text = &text
	}
}

func main() {
	for _, path := range os.Args[1:] {
		r := result{Files: []string{}, Errors: []string{}}
		data, err := os.ReadFile(path)
		if err != nil {
			panic(err)
		}
		msg, err := mail.ReadMessage(bytes.NewReader(data))
		if err != nil {
			r.Errors = append(r.Errors, "message: "+err.Error())
		} else {
			dec := new(mime.WordDecoder)
			if subject, err := dec.DecodeHeader(msg.Header.Get("Subject")); err == nil {
				r.Subject = &subject
			} else {
				r.Errors = append(r.Errors, "subject: "+err.Error())
			}
			if list, err := msg.Header.AddressList("To"); err == nil && len(list) > 0 {
				r.To = &list[0].Name
			} else if err != nil {
				r.Errors = append(r.Errors, "to: "+err.Error())
			}
			body, _ := io.ReadAll(msg.Body)
			walk(msg.Header, body, &r)
		}
		out, _ := json.Marshal(r)
		fmt.Println(string(out))
	}
}
