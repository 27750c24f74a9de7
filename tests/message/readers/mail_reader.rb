# Reads messages with Ruby's mail gem and prints, for each file named on the command line, one JSON
# line of what such a reader shows: the first To address's name, the Subject, the file name of every
# part that has one, and the text of the first text/plain part without one.
require 'json'
require 'mail'

def read_message(path)
  message = Mail.read_from_string(File.binread(path))
  out = { subject: message.subject, to: nil, files: [], text: nil, errors: [] }
  out[:to] = message[:to].display_names.first if message[:to]
  parts = message.multipart? ? message.all_parts.reject(&:multipart?) : [message]
  parts.each do |part|
    name = part.filename
    if name
      out[:files] << name
    elsif part.mime_type == 'text/plain' && out[:text].nil?
      out[:text] = part.decoded
    end
  end
  out
end

$stdout.sync = true
ARGV.each do |path|
  result = begin
    read_message(path)
  rescue StandardError => e
    { errors: ["#{e.class}: #{e.message}"] }
  end
  puts JSON.generate(result)
end
